// Answers the message boxes that the program under test shows with one caption, as a user
// pressing OK would, from a thread of the test while the answerer lives; keeps the text of each.
// The program under test may be another process (a fake Office host): the search is by caption.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dialogtest {

class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::wstring caption) : m_caption(std::move(caption)), m_thread([this] { Run(); }) {}
    ~MessageBoxAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    std::vector<std::wstring> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }
    size_t Answered() const { return Texts().size(); }

private:
    void Run()
    {
        while (!m_stop) {
            if (const HWND box = ::FindWindowW(L"#32770", m_caption.c_str())) {
                wchar_t text[2048] = {};
                ::GetDlgItemTextW(box, 0xFFFF, text, 2048);  // a message box's text control
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_texts.push_back(text);
                }
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                while (!m_stop && ::IsWindow(box))
                    ::Sleep(20);
            }
            ::Sleep(20);
        }
    }

    const std::wstring m_caption;
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_texts;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace dialogtest
