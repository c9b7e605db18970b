// The tracking metadata of one document, kept in its custom properties under names shared with the
// Java application. A FileStore works on a private snapshot (lumivale::Properties) of any property
// bag; the bag itself changes only when Store writes the snapshot into it.
//
// Keys (X = the current extended version id, n = 1, 2, ... without leading zeros):
//   "Lumivale ExtendedVersionId"            X
//   "Lumivale Untracked"                    "true" (any case) marks an untracked document
//   "Lumivale MetadataVersion.X"            "1.2" for what this code writes
//   "Lumivale DocumentId.X", "Lumivale VersionId.X", "Lumivale SequenceNumber.X",
//   "Lumivale AuthorId.X", "Lumivale MasterDocumentId.X",
//   "Lumivale UrVersionIdsSize.X", "Lumivale UrVersionId<n>.X",
//   "Lumivale ContributorsSize.X", "Lumivale Contributor<n>.X"
// A document is tracked when it has an extended version id and a metadata version of at least 1.2,
// untracked when it is not tracked and has "Lumivale Untracked".
//
// Errors are std::runtime_error with the failed check's text (for example
// "runtime_error : documentId && !documentId->empty()"), invalid_state "invalid_state : IsTracked()"
// from NewVersion, and boost::bad_lexical_cast for a metadata version, sequence number or list size
// that is no number.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "Properties.h"

namespace lumivale {

namespace keys {
inline constexpr wchar_t ExtendedVersionId[] = L"Lumivale ExtendedVersionId";
inline constexpr wchar_t Untracked[] = L"Lumivale Untracked";
inline constexpr wchar_t MetadataVersion[] = L"Lumivale MetadataVersion";
inline constexpr wchar_t DocumentId[] = L"Lumivale DocumentId";
inline constexpr wchar_t VersionId[] = L"Lumivale VersionId";
inline constexpr wchar_t SequenceNumber[] = L"Lumivale SequenceNumber";
inline constexpr wchar_t AuthorId[] = L"Lumivale AuthorId";
inline constexpr wchar_t MasterDocumentId[] = L"Lumivale MasterDocumentId";
inline constexpr wchar_t UrVersionIdsSize[] = L"Lumivale UrVersionIdsSize";
inline constexpr wchar_t UrVersionId[] = L"Lumivale UrVersionId";
inline constexpr wchar_t ContributorsSize[] = L"Lumivale ContributorsSize";
inline constexpr wchar_t Contributor[] = L"Lumivale Contributor";
// Straggler markers (StragglerDetector.h); FileStore only removes them.
inline constexpr wchar_t VantorSave[] = L"vantor_save";
inline constexpr wchar_t LastSavedBy[] = L"Lumivale LastSavedBy";
inline constexpr wchar_t Tripwire[] = L"Lumivale Tripwire";
// Only in event property lists, never in documents.
inline constexpr wchar_t TimeStamp[] = L"Lumivale TimeStamp";
}  // namespace keys

inline constexpr wchar_t TrueString[] = L"true";
// The metadata version this code writes.
inline constexpr float CurrentMetadataVersion = 1.2f;

// The per-version keys of one extended version id (which must not be empty).
class PropertyKeys {
public:
    explicit PropertyKeys(const std::wstring& extendedVersionId);
    std::wstring MetadataVersion() const { return Key(keys::MetadataVersion); }
    std::wstring DocumentId() const { return Key(keys::DocumentId); }
    std::wstring VersionId() const { return Key(keys::VersionId); }
    std::wstring SequenceNumber() const { return Key(keys::SequenceNumber); }
    std::wstring AuthorId() const { return Key(keys::AuthorId); }
    std::wstring MasterDocumentId() const { return Key(keys::MasterDocumentId); }
    std::wstring UnratifiedVersionIdsSize() const { return Key(keys::UrVersionIdsSize); }
    std::wstring ContributorsSize() const { return Key(keys::ContributorsSize); }
    std::wstring UnratifiedVersionId(int n) const { return Key(keys::UrVersionId, n); }
    std::wstring Contributor(int n) const { return Key(keys::Contributor, n); }
    static std::wstring Untracked() { return keys::Untracked; }
    static std::wstring ExtendedVersionId() { return keys::ExtendedVersionId; }

private:
    std::wstring Key(const wchar_t* name) const { return name + (L"." + m_id); }
    std::wstring Key(const wchar_t* name, int n) const { return name + std::to_wstring(n) + L"." + m_id; }
    std::wstring m_id;
};

class FileStore {
public:
    explicit FileStore(const IProperties& source);

    boost::shared_ptr<std::wstring> GetExtendedVersionId() const;
    float GetMetadataVersion() const;
    void SetMetadataVersion(float metadataVersion);
    std::wstring GetDocumentId() const;
    void SetDocumentId(const std::wstring& documentId);
    std::wstring GetVersionId() const;
    void SetVersionId(const std::wstring& versionId);
    std::wstring GetMasterDocumentId() const;
    void SetMasterDocumentId(const std::wstring& masterDocumentId);
    std::wstring GetAuthorId() const;
    void SetAuthorId(const std::wstring& authorId);
    int GetSequenceNumber() const;
    void SetSequenceNumber(int sequenceNumber);
    int GetUnratifiedVersionIdsSize() const;
    int GetContributorsSize() const;
    boost::shared_ptr<std::vector<std::wstring>> GetUnratifiedVersionIds() const;
    boost::shared_ptr<std::vector<std::wstring>> GetContributors() const;
    void SetUnratifiedVersionIds(const std::vector<std::wstring>& ids);
    void SetContributors(const std::vector<std::wstring>& ids);
    void AddUnratifiedVersionId(const std::wstring& unratifiedVersionId);
    void AppendContributors(const std::vector<std::wstring>& ids);
    boost::shared_ptr<std::wstring> GetUntracked() const;

    bool IsTracked() const;
    bool IsUntracked() const;
    // A fresh lineage: every earlier key goes, new document and version ids, sequence number 1,
    // the configured user as author.
    void StartTracking();
    // A new version of a tracked document under a new extended version id; the version id is
    // appended to the unratified list and the contributors to the contributor list.
    void NewVersion(const std::wstring& versionId, const std::wstring& authorId,
                    const std::vector<std::wstring>& contributors);
    void ChangeExtendedVersionId(const std::wstring& newExtendedVersionId);
    void CopyMetadataFrom(const FileStore& other);
    // CopyMetadataFrom when both are tracked with equal version ids; false and no change otherwise.
    bool CopyMetadataIfSameVersion(const FileStore& other);
    // Replaces the target's tracking metadata (and straggler markers) by this one. Everything is
    // read from the snapshot first, and a target that can batch its writes (DocfileProperties)
    // gets them in one go, so a failure leaves it as it was.
    void Store(IProperties& target) const;

    static void RemoveAllMetadata(IProperties& bag);
    // When the old name holds a string: remove it and set the new name to that string.
    static void RenameProperty(IProperties& bag, const std::wstring& oldName, const std::wstring& newName);

private:
    PropertyKeys CurrentKeys() const;
    int ListSize(const std::wstring& key) const;
    void SetList(const std::wstring& sizeKey, int oldSize, const std::vector<std::wstring>& ids,
                 std::wstring (PropertyKeys::*item)(int) const);

    Properties m_properties;
};

}  // namespace lumivale
