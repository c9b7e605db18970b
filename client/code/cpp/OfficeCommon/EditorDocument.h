// How the add-ins' shared code sees one open document of Word, Excel or PowerPoint: EditorDocument
// (implemented once for the three hosts by OfficeDocument, OfficeDocument.h), the scope guard that
// keeps a document's modified state, and the flag that tells a save of our own from the user's.
//
// A wrapper is made per request (IEditorApplication::GetActiveDocument, GetDocuments...) and owned
// by shared pointers; two wrappers of one document are independent, each with its own metadata
// store (a snapshot of the document's custom properties taken on first use). Everything runs on
// the host's UI thread. A host call that fails throws the host's _com_error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AutomationObject.h"
#include "FileStore.h"
#include "IProperties.h"

namespace lumivale {

// True while EditorDocument::Save runs the host's save: the before-save handling then knows the
// save is the add-in's own. UI thread only.
extern bool g_savingDocument;

// The IProperties operations work on the document's custom document properties; a name made of
// decimal digits only addresses the built-in property with that index.
class EditorDocument : public IProperties {
public:
    // Supported format, not embedded, local file (each asked only when the ones before allow it).
    virtual bool IsTrackable() const = 0;
    virtual bool IsTracked() = 0;
    virtual bool IsUntracked() = 0;
    // The host's saved state is not true.
    virtual bool IsModified() const = 0;
    virtual void SetModified(bool modified) = 0;
    // Folder of the file; empty for a document never saved.
    virtual std::wstring GetPath() const = 0;
    // File name, or the host's name of a new document (Document1, Book1...).
    virtual std::wstring GetName() const = 0;
    // The full path; throws logic_error "!IsNew()" for a document never saved.
    virtual std::wstring GetFullName() const = 0;
    virtual std::wstring GetRawFullName() const = 0;
    virtual bool IsNew() const = 0;
    virtual bool IsEmbedded() const = 0;
    // Stored in the host's own compound-file format (a new document counts as such).
    virtual bool HasSupportedFormat() const = 0;
    // Not opened from a web or FTP address.
    virtual bool IsLocalFile() const = 0;
    // Saves in place with g_savingDocument set during the host's call; a host failure is thrown
    // as OfficeException.
    virtual void Save() = 0;
    virtual bool IsSaving() const = 0;
    virtual bool IsReadOnly() const = 0;
    // The metadata operations work on the metadata store; only CopyMetadata and StoreMetadata
    // write the document's properties.
    virtual void StartTracking() = 0;
    virtual void NewVersion() = 0;
    // With force the source's metadata replaces the document's; without, only when both are
    // tracked with the same version id. The document's modified state is kept.
    virtual void CopyMetadata(const FileStore& source, bool force) = 0;
    virtual void StoreMetadata(IProperties& target) = 0;
    // The host's document object.
    virtual const AutomationObject& GetObjectModel() const = 0;
    // The document's custom properties collection (the host's DocumentProperties). Every read of
    // the document's custom properties fetches it here, and fetching it never changes the
    // document's saved state (Excel counts the fetch as a change).
    virtual AutomationObject GetCustomProperties() const = 0;
    // Makes the document the host's active one (through its first window): the host's dialogs,
    // Save As among them, act on the active document.
    virtual void Activate() = 0;
    // ".doc", ".xls" or ".ppt".
    virtual std::wstring GetDefaultExtension() const = 0;
    // The words with which the host names an embedded document ("Document in Report.doc").
    virtual const std::vector<std::wstring>& GetKindNames() const = 0;

    // The document's metadata store, made from the document's properties on first use.
    std::shared_ptr<FileStore> GetFileStore();

protected:
    ~EditorDocument() = default;

private:
    std::shared_ptr<FileStore> m_fileStore;
};

// Keeps a document's modified state across a scope: what the scope writes into the document's
// properties does not leave an unchanged document changed. The restore in the destructor never
// throws: a host failure there is logged.
class ModifiedStateGuard {
public:
    explicit ModifiedStateGuard(std::shared_ptr<EditorDocument> document);
    // Over a document the caller keeps alive for the guard's scope.
    explicit ModifiedStateGuard(EditorDocument& document);
    ~ModifiedStateGuard();
    ModifiedStateGuard(const ModifiedStateGuard&) = delete;
    // True while a guard keeps the saved state of the same host document (the one that ends last
    // puts it back). UI thread only, as the guards.
    static bool IsKept(const EditorDocument& document);
    ModifiedStateGuard& operator=(const ModifiedStateGuard&) = delete;

private:
    std::shared_ptr<EditorDocument> m_document;
    bool m_modified;
};

}  // namespace lumivale
