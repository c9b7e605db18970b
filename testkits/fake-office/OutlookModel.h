// The fake Outlook object model: application, namespace with a mail store (Inbox, Sent Items,
// Deleted Items, Drafts, Outbox), folders with their items, mail items with attachments, explorers,
// and the events the e-mail add-in sinks (application, items, folders, explorers, explorer).
// README.md lists the members and the script commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FakeObject.h"
#include "OfficeModel.h"

namespace fakeoffice {

class OutlookModel {
public:
    OutlookModel(std::shared_ptr<Journal> journal, const HostSettings& settings);
    ~OutlookModel();
    OutlookModel(const OutlookModel&) = delete;
    OutlookModel& operator=(const OutlookModel&) = delete;

    IDispatch* Application() const;
    // One script line of the mail host; false for a command it does not know.
    bool Run(const std::vector<std::wstring>& words);
    void Quit();
    void Dispose();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fakeoffice
