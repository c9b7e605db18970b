// The add-ins' dialogs on an X server, run inside the test module that carries their resources: a
// helper thread finds each dialog by its caption, reads it and presses its buttons as a user would.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AddinDialogModule.h"
#include "AddinProgressDialog.h"
#include "DialogDriver.h"
#include "Exceptions.h"
#include "SaveAsUnrelatedPrompt.h"
#include "TestSupport.h"

using namespace lumivale;
using namespace dialogtest;

namespace {

// The helper thread finds the prompt by this text, so it has to match the caption the dialog
// shows.
const char kPromptCaption[] = "Lumivale v.2";

// The log of the module, in the data folder that the host program made before loading it.
std::string Log()
{
    // Without the variable the log reads as empty, so a test that looks for a logged message fails
    // on its expectation. The whole file is read on each call; tests compare its size before and
    // after a step.
    const wchar_t* path = _wgetenv(L"ADDIN_DIALOG_LOG");
    return path ? testsupport::ReadBytes(path) : std::string();
}

HMODULE ThisTestModule()
{
    // Looks the module up by the address of this very function, which gives the DLL holding the
    // test code whatever program loaded it. The reference count is left unchanged, so the handle
    // must not be freed.
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisTestModule), &module);
    return module;
}

// ---------------------------------------------------------------------------------------------
// Where the dialogs come from

TEST(AddinDialogModuleTest, TheDialogsComeFromTheModuleThatHoldsTheCodeNotFromTheProgram)
{
    EXPECT_EQ(ThisTestModule(), AddinDialogModule());
    EXPECT_NE(::GetModuleHandleW(nullptr), AddinDialogModule());
    EXPECT_NE(nullptr, ::FindResourceW(AddinDialogModule(), MAKEINTRESOURCEW(IDD_SAVE_AS_UNRELATED), RT_DIALOG));
    // The program has no such resource, so a dialog created with the program's handle could not be
    // found at all.
    EXPECT_EQ(nullptr, ::FindResourceW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SAVE_AS_UNRELATED), RT_DIALOG));
}

TEST(AddinDialogModuleTest, TheModulesOwnManifestIsActiveOnlyForTheScope)
{
    // GetCurrentActCtx adds a reference to the context it returns, so each of the three handles is
    // released once. Holding the first one until the end also keeps its value from being reused
    // while it is compared.
    HANDLE before = nullptr;
    ASSERT_TRUE(::GetCurrentActCtx(&before));
    {
        const ModuleActivationScope activation(AddinDialogModule());
        EXPECT_TRUE(activation.Active());
        HANDLE inside = nullptr;
        ASSERT_TRUE(::GetCurrentActCtx(&inside));
        EXPECT_NE(before, inside);
        ::ReleaseActCtx(inside);
    }
    HANDLE after = nullptr;
    ASSERT_TRUE(::GetCurrentActCtx(&after));
    // Leaving the scope must put back the very context that was current before it.
    EXPECT_EQ(before, after);
    ::ReleaseActCtx(before);
    ::ReleaseActCtx(after);
    // A module without a manifest (the program) shows its dialogs plainly.
    EXPECT_FALSE(ModuleActivationScope(::GetModuleHandleW(nullptr)).Active());
}

// ---------------------------------------------------------------------------------------------
// The Save As Unrelated prompt

struct PromptRun {
    INT_PTR result = 0;
    // Starts as true, the answer expected when the box is left unticked.
    bool offerAgain = true;
    std::string failure;  // what the helper thread found wrong
};

// Shows the prompt on this thread while `user` handles the dialog from a helper thread and tells
// what it found wrong.
PromptRun RunPrompt(const std::wstring& documentName, const std::function<std::string(HWND)>& user)
{
    PromptRun run;
    // The helper has to be running before Ask, which keeps this thread busy until the dialog is
    // answered. It writes the failure text that this thread reads only after the join, so the two
    // do not touch it at once.
    std::thread helper([&] {
        const HWND dialog = WaitForDialog(kPromptCaption);
        run.failure = dialog ? user(dialog) : "no prompt appeared";
    });
    SaveAsUnrelatedPromptData data;
    data.documentName = documentName;
    SaveAsUnrelatedDialog dialog;
    run.result = dialog.Ask(data);
    // The box state comes back through the data object, separately from the button that Ask
    // returns.
    run.offerAgain = data.offerAgain;
    helper.join();
    return run;
}

// Collects every mismatch into one string and returns it, so that the helper thread reports all of
// them at once and the test checks the result on its own thread. An empty string means the layout
// is right.
std::string CheckLayout(HWND dialog)
{
    std::string wrong;
    const auto expect = [&](int id, const char* text) {
        if (ItemText(dialog, id) != text)
            wrong += "control " + std::to_string(id) + " reads '" + ItemText(dialog, id) + "'; ";
    };
    expect(IDC_SAVE_AS, "Save As");
    expect(IDC_SAVE_AS_UNRELATED, "Save As Unrelated");
    expect(IDCANCEL, "Cancel");
    // Expects the box unticked, so this check has to run before a test clicks it.
    if (!::GetDlgItem(dialog, IDC_DO_NOT_OFFER_AGAIN) || ::IsDlgButtonChecked(dialog, IDC_DO_NOT_OFFER_AGAIN) != BST_UNCHECKED)
        wrong += "the check box is missing or ticked; ";
    if (!::SendDlgItemMessageA(dialog, IDC_SAVE_AS_UNRELATED_LOGO, STM_GETIMAGE, IMAGE_BITMAP, 0))
        wrong += "the logo shows no bitmap; ";
    // The prompt must stay above other windows, so the extended style is read from the live window
    // and not from the template.
    if (!(::GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST))
        wrong += "the prompt is not topmost; ";
    return wrong;
}

// One way of leaving the prompt. The answer is a plain function pointer, which the lambdas in the
// table convert to because they capture nothing.
struct PromptCase {
    const char* story;
    bool tick;
    void (*answer)(HWND dialog);
    INT_PTR result;
    bool offerAgain;
};

// The ticked rows show that the box is honoured whichever button ends the dialog, Cancel included.
// Esc and the close box must both come back as IDCANCEL.
const PromptCase kPromptCases[] = {
    {"Save As", false, [](HWND d) { Click(d, IDC_SAVE_AS); }, IDC_SAVE_AS, true},
    {"Save As with the box ticked", true, [](HWND d) { Click(d, IDC_SAVE_AS); }, IDC_SAVE_AS, false},
    {"Save As Unrelated", false, [](HWND d) { Click(d, IDC_SAVE_AS_UNRELATED); }, IDC_SAVE_AS_UNRELATED, true},
    {"Save As Unrelated with the box ticked", true, [](HWND d) { Click(d, IDC_SAVE_AS_UNRELATED); }, IDC_SAVE_AS_UNRELATED,
     false},
    {"Cancel with the box ticked", true, [](HWND d) { Click(d, IDCANCEL); }, IDCANCEL, false},
    {"Esc", false, [](HWND d) { PressEscape(d); }, IDCANCEL, true},
    {"the close box", false, [](HWND d) { PressCloseBox(d); }, IDCANCEL, true},
};

TEST(SaveAsUnrelatedPromptTest, EachWayOutOfThePromptGivesItsAnswerAndTheBoxState)
{
    for (const PromptCase& c : kPromptCases) {
        SCOPED_TRACE(c.story);
        const PromptRun run = RunPrompt(L"C:\\Reports\\Quarter.doc", [&](HWND dialog) {
            // The layout is checked while the dialog is still untouched; ticking first would make
            // the check box test fail.
            std::string wrong = CheckLayout(dialog);
            if (c.tick) {
                Click(dialog, IDC_DO_NOT_OFFER_AGAIN);
                // Confirms the click reached the box, so that a wrong offerAgain afterwards points
                // at the dialog and not at the driving of it.
                if (::IsDlgButtonChecked(dialog, IDC_DO_NOT_OFFER_AGAIN) != BST_CHECKED)
                    wrong += "the check box did not take the click; ";
            }
            // This ends the dialog, so whatever needs its window has to come before.
            c.answer(dialog);
            return wrong;
        });
        EXPECT_EQ("", run.failure);
        EXPECT_EQ(c.result, run.result);
        EXPECT_EQ(c.offerAgain, run.offerAgain);
    }
}

TEST(SaveAsUnrelatedPromptTest, APathHoldingFormatDirectivesIsPaintedWithoutHarm)
{
    const PromptRun run = RunPrompt(L"C:\\%s%s%n\\100% done %x%p.doc", [](HWND dialog) {
        // Paint again and again while the prompt is up; a path used as a format would crash here.
        for (int i = 0; i < 5; ++i) {
            ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            ::Sleep(20);
        }
        // The prompt must still respond after the repainting; its result is checked below.
        Click(dialog, IDC_SAVE_AS);
        return std::string();
    });
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(IDC_SAVE_AS, run.result);
}

// The name is 3 + (SAVE_AS_UNRELATED_BUFSIZE + 100) + 4 characters, 107 more than the buffer size,
// so it is over the limit however the buffer counts its terminator. The prompt must still return
// the button pressed.
TEST(SaveAsUnrelatedPromptTest, AFailureWhilePaintingIsLoggedAndTheDialogGoesOn)
{
    // A name too long to draw makes the painting throw; the dialog procedure's guard takes it.
    const std::wstring name = L"C:\\" + std::wstring(SAVE_AS_UNRELATED_BUFSIZE + 100, L'n') + L".doc";
    // Taken before the prompt so that only text logged by this run is searched; earlier tests
    // write to the same log.
    const size_t logged = Log().size();
    const PromptRun run = RunPrompt(name, [](HWND dialog) {
        ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Click(dialog, IDC_SAVE_AS_UNRELATED);
        return std::string();
    });
    EXPECT_EQ("", run.failure);
    EXPECT_EQ(IDC_SAVE_AS_UNRELATED, run.result);
    const std::string added = Log().substr(logged);
    EXPECT_NE(std::string::npos, added.find("caught std::exception at")) << added;
    // The logged message must name the limit, which ties the entry to the length check and not to
    // some other exception.
    EXPECT_NE(std::string::npos, added.find("SAVE_AS_UNRELATED_BUFSIZE")) << added;
}

// ---------------------------------------------------------------------------------------------
// DrawDialogText on a memory bitmap, against the system's own drawing of the same text

class DialogCanvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A real dialog is needed although the drawing goes to a bitmap: dialog units are
        // converted with the font of this window. It is created modeless, so the test keeps
        // control.
        m_dialog = ::CreateDialogParamA(AddinDialogModule(), MAKEINTRESOURCEA(IDD_SAVE_AS_UNRELATED), nullptr,
                                        &SaveAsUnrelatedDialogProc, 0);
        ASSERT_NE(nullptr, m_dialog);
        m_screen = ::GetDC(nullptr);
    }
    void TearDown() override
    {
        ::ReleaseDC(nullptr, m_screen);
        ::DestroyWindow(m_dialog);
    }

    // The pixels of a 600 x 100 white canvas after `draw`.
    std::vector<DWORD> Draw(const std::function<void(HDC)>& draw)
    {
        BITMAPINFO info = {};
        // The negative height makes the bitmap top-down, so the first pixel in memory is the top
        // left one. With 32 bits a pixel the rows need no padding, and the canvas is exactly 600 *
        // 100 = 60000 DWORDs.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB};
        void* bits = nullptr;
        const HBITMAP bitmap = ::CreateDIBSection(m_screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const HDC context = ::CreateCompatibleDC(m_screen);
        // The previous bitmap is kept because it must be selected back before the context and the
        // new bitmap are deleted.
        const HGDIOBJ old = ::SelectObject(context, bitmap);
        const RECT all = {0, 0, kWidth, kHeight};
        ::FillRect(context, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        draw(context);
        ::GdiFlush();
        // GDI may batch its drawing, so the flush above must come before the bits are read. They
        // are copied because the memory belongs to the bitmap, which is deleted below.
        std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + kWidth * kHeight);
        ::SelectObject(context, old);
        ::DeleteDC(context);
        ::DeleteObject(bitmap);
        return pixels;
    }
    // Gives the reference picture. The position and size are in dialog units: 10, 5, 225, 30
    // becomes the rectangle 10, 5, 235, 35, which MapDialogRect then turns into pixels.
    std::vector<DWORD> DrawnBySystem(const char* text, int x, int y, int width, int height)
    {
        return Draw([&](HDC context) {
            RECT r = {x, y, x + width, y + height};
            ::MapDialogRect(m_dialog, &r);
            // DrawTextExA takes a writable buffer, so the text is copied first.
            std::string copy = text;
            ::DrawTextExA(context, &copy[0], static_cast<int>(copy.size()), &r, DT_PATH_ELLIPSIS, nullptr);
        });
    }
    static size_t Inked(const std::vector<DWORD>& pixels)
    {
        size_t n = 0;
        // The mask drops the high byte, which holds no colour in this format. Any pixel that is
        // not pure white counts, including the soft edges of smoothed letters.
        for (DWORD p : pixels)
            n += (p & 0xFFFFFF) != 0xFFFFFF;
        return n;
    }

    static const int kWidth = 600;
    static const int kHeight = 100;
    HWND m_dialog = nullptr;
    HDC m_screen = nullptr;
};

TEST_F(DialogCanvas, TextsWithPercentSignsAreDrawnAsTheyAre)
{
    // Each text contains sequences that printf would interpret, so a text used as a format would
    // come out differently or fail.
    const char* const texts[] = {"C:\\%s%s%n\\report.doc", "C:\\Budget 100%.doc", "%d%%%x"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::vector<DWORD> ours = Draw([&](HDC context) { DrawDialogText(m_dialog, context, 10, 5, 225, 30, text); });
        // Two blank canvases would also be equal, so the comparison below means something only
        // once there is ink.
        EXPECT_GT(Inked(ours), 0u);
        EXPECT_TRUE(ours == DrawnBySystem(text, 10, 5, 225, 30));
    }
}

TEST_F(DialogCanvas, ALongPathIsShortenedInTheMiddleAndTooLongATextIsRefused)
{
    const std::string folder(300, 'f');
    // The path is 3 + 300 + 8 = 311 characters long, far too wide for 100 dialog units, so the
    // system's path shortening has to take effect in both pictures.
    const std::string path = "C:\\" + folder + "\\end.doc";
    const std::vector<DWORD> ours = Draw([&](HDC context) { DrawDialogText(m_dialog, context, 0, 0, 100, 10, path.c_str()); });
    EXPECT_TRUE(ours == DrawnBySystem(path.c_str(), 0, 0, 100, 10));

    // The two texts sit on either side of the limit: SAVE_AS_UNRELATED_BUFSIZE - 1 characters
    // leave room for the terminator and are drawn, one more is refused.
    const std::string longest(SAVE_AS_UNRELATED_BUFSIZE - 1, 'x');
    EXPECT_NO_THROW(Draw([&](HDC context) { DrawDialogText(m_dialog, context, 0, 0, 100, 10, longest.c_str()); }));
    const std::string tooLong(SAVE_AS_UNRELATED_BUFSIZE, 'x');
    EXPECT_THROW(Draw([&](HDC context) { DrawDialogText(m_dialog, context, 0, 0, 100, 10, tooLong.c_str()); }),
                 std::runtime_error);
}

// Sends WM_CTLCOLORDLG 52 times and expects the same brush handle at the end as at the start. A
// brush made for each message would give new handles and use up GDI objects.
TEST_F(DialogCanvas, TheBackgroundBrushIsMadeOncePerDialogAndDeletedWithIt)
{
    const HWND window = m_dialog;
    const LRESULT first = ::SendMessageA(window, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(m_screen), reinterpret_cast<LPARAM>(window));
    for (int i = 0; i < 50; ++i)
        ::SendMessageA(window, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(m_screen), reinterpret_cast<LPARAM>(window));
    const LRESULT again = ::SendMessageA(window, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(m_screen), reinterpret_cast<LPARAM>(window));
    // A zero answer would make the equality below hold without any brush, so it is ruled out
    // first.
    ASSERT_NE(0, first);
    EXPECT_EQ(first, again);
    LOGBRUSH brush = {};
    ASSERT_EQ(static_cast<int>(sizeof brush), ::GetObjectA(reinterpret_cast<HGDIOBJ>(first), sizeof brush, &brush));
    EXPECT_EQ(RGB(230, 238, 247), brush.lbColor);
    ::DestroyWindow(m_dialog);
    // Cleared because the window is already gone, so that TearDown does not destroy the same
    // handle again.
    m_dialog = nullptr;
    // GetObject returns 0 for a handle that no longer names an object, which shows that the brush
    // went with the dialog.
    EXPECT_EQ(0, ::GetObjectA(reinterpret_cast<HGDIOBJ>(first), sizeof brush, &brush)) << "the brush outlived its dialog";
}

// ---------------------------------------------------------------------------------------------
// The progress dialog, driven on this thread as the host's message loop drives it

// What a progress window showed just before it went, read when its destroy message arrives.
std::string s_lastText;
// Starts at -1, which no valid bar position equals, so a window procedure that was not called
// shows up as a wrong value.
int s_lastPosition = -1;

// A subclass procedure placed over the dialog. WM_DESTROY reaches a window before its children are
// destroyed, so the text and the bar can still be read at that moment; after Finish returns it
// would be too late.
LRESULT CALLBACK RecordLastLook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_DESTROY) {
        s_lastText = ItemText(window, IDC_PROGRESS_TEXT);
        s_lastPosition = static_cast<int>(::SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0));
    }
    // All messages go on to the dialog's own procedure, WM_DESTROY included, so the recording does
    // not change how the window closes.
    return ::DefSubclassProc(window, message, wParam, lParam);
}

class ProgressDialogTest : public ::testing::Test {
protected:
    static void Pump()
    {
        // The condition holds from the start, so the call serves to handle messages and not to
        // wait for anything.
        PumpUntil([] { return true; }, 0);
    }
    static int Position(HWND dialog)
    {
        return static_cast<int>(::SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0));
    }
    // Runs `call` and tells whether it threw ApplicationException with that user message and
    // logged the warning.
    static void ExpectRefused(const std::function<void()>& call, const wchar_t* userMessage, const std::string& warning)
    {
        // Only the part of the log added after this point is examined, so a warning from an
        // earlier refusal cannot satisfy the check.
        const size_t logged = Log().size();
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ApplicationException& e) {
            // The user message and the logged warning are separate texts: the first is carried by
            // the exception, the second gives details such as the rejected value.
            EXPECT_EQ(std::wstring(userMessage), e.GetUserMessage());
        }
        const std::string added = Log().substr(logged);
        EXPECT_NE(std::string::npos, added.find("WARN")) << added;
        EXPECT_NE(std::string::npos, added.find(warning)) << added;
    }
};

TEST_F(ProgressDialogTest, ShowPutsUpTheCaptionTheStatusTextAndTheBarAtItsStart)
{
    AddinProgressDialog progress("Comparing documents");
    EXPECT_EQ(TRUE, progress.Show("Opening the original..."));
    Pump();
    const HWND dialog = WaitForDialog("Comparing documents", 5000);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(progress.Window(), dialog);
    EXPECT_EQ("Opening the original...", ItemText(dialog, IDC_PROGRESS_TEXT));
    // A fresh dialog starts its bar at 1 and not at 0.
    EXPECT_EQ(1, Position(dialog));
    EXPECT_EQ("&Cancel", ItemText(dialog, IDCANCEL));
    // With FALSE, PBM_GETRANGE returns the upper limit, so bar positions are percentages directly.
    EXPECT_EQ(100, ::SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_GETRANGE, FALSE, 0));
    EXPECT_TRUE(::GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // WS_CAPTION is made of two style bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole
    // value lets a window with just one of them pass as having no title bar.
    EXPECT_NE(static_cast<LONG>(WS_CAPTION), ::GetWindowLongA(dialog, GWL_STYLE) & WS_CAPTION) << "the window has no title bar";
    EXPECT_FALSE(progress.IsClosed());
    progress.ForceClose();
}

TEST_F(ProgressDialogTest, ProgressFromZeroToAHundredIsShownAndOutsideItRefused)
{
    AddinProgressDialog progress("Progress");
    progress.Show("Working");
    const HWND dialog = progress.Window();
    struct Row {
        int percent;
        bool accepted;
    };
    // Covers both ends of the range, a value between them, the nearest values outside and the
    // smallest int. The bar is set to 50 before each row, a value no row uses, so both a move and
    // a refusal can be seen.
    const Row rows[] = {{0, true}, {37, true}, {100, true}, {-1, false}, {101, false}, {INT_MIN, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.percent);
        ::SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, 50, 0);
        if (row.accepted) {
            EXPECT_TRUE(progress.SetProgress(row.percent));
            EXPECT_EQ(row.percent, Position(dialog));
        } else {
            ExpectRefused([&] { progress.SetProgress(row.percent); }, L"Received invalid progress status value",
                          "Invalid progress status value " + std::to_string(row.percent));
            // A refused value must leave the bar where it was, not clamp it to 0 or 100.
            EXPECT_EQ(50, Position(dialog));
        }
    }
    progress.SetProgressText("Step 2 of 3: %s%n %d");
    // Percent signs in the status text must be shown literally.
    EXPECT_EQ("Step 2 of 3: %s%n %d", ItemText(dialog, IDC_PROGRESS_TEXT));
    ExpectRefused([&] { progress.SetProgressText(nullptr); }, L"Received invalid progress status text",
                  "pcText is null in SetProgressText");
    // Refusing a null text keeps the previous one on display.
    EXPECT_EQ("Step 2 of 3: %s%n %d", ItemText(dialog, IDC_PROGRESS_TEXT));
    progress.ForceClose();
}

// The closing step receives both the object and the window, because some cases act on the window
// as a user would and others call the object's methods.
struct CloseCase {
    const char* story;
    std::function<void(AddinProgressDialog&, HWND)> close;
};

TEST_F(ProgressDialogTest, EveryWayOfClosingLeavesTheDialogClosedAndFurtherProgressRefused)
{
    const CloseCase cases[] = {
        {"the user's Cancel", [](AddinProgressDialog&, HWND d) { Click(d, IDCANCEL); }},
        {"the close command", [](AddinProgressDialog&, HWND d) { PressCloseBox(d); }},
        {"forced", [](AddinProgressDialog& p, HWND) { p.ForceClose(); }},
        {"finished with success", [](AddinProgressDialog& p, HWND) { p.Finish(true, "Done"); }},
        {"finished without success", [](AddinProgressDialog& p, HWND) { p.Finish(false, "Failed"); }},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.story);
        AddinProgressDialog progress("Closing");
        progress.Show("Working");
        const HWND dialog = progress.Window();
        ASSERT_TRUE(::IsWindow(dialog));
        c.close(progress, dialog);
        // Messages are pumped until the window has gone, which allows for closing steps that take
        // effect only once the message loop handles them.
        EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(dialog); }));
        EXPECT_TRUE(progress.IsClosed());
        // 50 is within the accepted range, so the false result comes from the dialog being closed.
        // A value out of range would throw instead.
        EXPECT_FALSE(progress.SetProgress(50));
        EXPECT_NO_THROW(progress.SetProgressText("after the end"));
        // Closing again must be harmless, since an owner may not know that the user has already
        // closed the window.
        EXPECT_NO_THROW(progress.ForceClose());
    }
}

TEST_F(ProgressDialogTest, FinishWithSuccessShowsTheTextAndTheFullBarBeforeClosing)
{
    AddinProgressDialog progress("Finishing");
    progress.Show("Working");
    const HWND dialog = progress.Window();
    // The recorder has to be attached before Finish, which destroys the window before it returns.
    ASSERT_TRUE(::SetWindowSubclass(dialog, &RecordLastLook, 1, 0));
    progress.Finish(true, "Compared: 3 changes");
    EXPECT_FALSE(::IsWindow(dialog));
    EXPECT_EQ("Compared: 3 changes", s_lastText);
    EXPECT_EQ(100, s_lastPosition);

    // The same object can show a new window after finishing. The recorder belonged to the first
    // window, so it is attached again.
    progress.Show("Again");
    const HWND second = progress.Window();
    ASSERT_TRUE(::SetWindowSubclass(second, &RecordLastLook, 1, 0));
    progress.Finish(false, "Comparison failed");
    EXPECT_FALSE(::IsWindow(second));
    // Only the text is checked for an unsuccessful finish; the bar's last position is left open.
    EXPECT_EQ("Comparison failed", s_lastText);
}

TEST_F(ProgressDialogTest, ASecondShowForcesTheFirstWindowClosedAndReplacesIt)
{
    AddinProgressDialog progress("Twice");
    progress.Show("First");
    const HWND first = progress.Window();
    ASSERT_TRUE(::SetWindowSubclass(first, &RecordLastLook, 1, 0));
    progress.Show("Second");
    EXPECT_FALSE(::IsWindow(first));
    // The first window's last text shows that it was closed by force and not merely abandoned when
    // the second one appeared.
    EXPECT_EQ("Forced to close...", s_lastText);
    ASSERT_TRUE(::IsWindow(progress.Window()));
    // The object must hold the new window's handle by now, or later progress would go to a
    // destroyed window.
    EXPECT_NE(first, progress.Window());
    EXPECT_EQ("Second", ItemText(progress.Window(), IDC_PROGRESS_TEXT));
    progress.ForceClose();
}

TEST_F(ProgressDialogTest, SwitchingClosingOffGreysTheCloseItemAndDisablesCancel)
{
    AddinProgressDialog progress("No close");
    progress.Show("Working");
    const HWND dialog = progress.Window();
    // Shows that the button was enabled beforehand, so the disabled state below is the effect of
    // the message.
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)));
    ::SendMessageA(dialog, ProgressDisableClose, 0, 0);
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL)));
    // FALSE asks for this window's own system menu and not for a reset to the default one. Cancel
    // and the menu's close item are separate ways out, so both are checked.
    EXPECT_TRUE(::GetMenuState(::GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(::IsWindow(dialog));
    progress.ForceClose();
}

TEST_F(ProgressDialogTest, TheCaptionIsCutTo255BytesAndANullCaptionLeavesItEmpty)
{
    // 300 characters are 45 over the limit; the first 255 must remain both in the object and in
    // the window's title.
    const std::string caption(300, 'c');
    AddinProgressDialog progress(caption.c_str());
    EXPECT_EQ(caption.substr(0, 255), progress.Caption());
    progress.Show("Working");
    EXPECT_EQ(caption.substr(0, 255), WindowText(progress.Window()));
    progress.ForceClose();
    EXPECT_EQ(std::string(), AddinProgressDialog(nullptr).Caption());
}

TEST_F(ProgressDialogTest, ADialogStillShownWhenItsOwnerGoesIsClosed)
{
    // Declared outside the inner scope so that the handle can still be tested after the object's
    // destructor has run.
    HWND dialog = nullptr;
    {
        AddinProgressDialog progress("Owner goes");
        progress.Show("Working");
        dialog = progress.Window();
    }
    EXPECT_FALSE(::IsWindow(dialog));
}

}  // namespace
