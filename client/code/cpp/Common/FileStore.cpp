/*
 * Reads, checks and edits a document's tracking metadata as text properties in a private copy, and
 * writes the result to a property bag in Store. Per-version values are found through CurrentKeys,
 * which builds their names from the stored extended version id, so that id must be in place before
 * their getters and setters are used. ChangeExtendedVersionId moves the values to another id;
 * StartTracking, NewVersion and CopyMetadataFrom call it first and then fill in fields through the
 * setters. A list is a size entry plus items numbered from 1, and reading one throws when the two
 * disagree.
 */
#include "FileStore.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include <locale>
#include <sstream>
#include <utility>

#include "ConfigFiles.h"
#include "Exceptions.h"
#include "UniqueId.h"

namespace lumivale {

namespace {

// At most 7 significant digits, shortest form: 1.2f is "1.2", not "1.20000005".
std::wstring FormatMetadataVersion(float version)
{
    std::wostringstream text;
    // The stored text needs "." as its decimal point, whatever the program's global locale uses.
    text.imbue(std::locale::classic());
    text.precision(7);
    text << version;
    return text.str();
}

}  // namespace

PropertyKeys::PropertyKeys(const std::wstring& extendedVersionId) : m_id(extendedVersionId)
{
    // An empty id would give names such as "Lumivale DocumentId." that belong to no version.
    CHECK_RUNTIME(!extendedVersionId.empty());
}

FileStore::FileStore(const IProperties& source) : m_properties(source) {}

boost::shared_ptr<std::wstring> FileStore::GetExtendedVersionId() const
{
    const boost::shared_ptr<std::wstring> result = m_properties.GetProperty(keys::ExtendedVersionId);
    // Null is a valid answer and means that the document has no id; a property that is present but
    // empty throws.
    CHECK_RUNTIME(!result || !result->empty());
    return result;
}

PropertyKeys FileStore::CurrentKeys() const
{
    const boost::shared_ptr<std::wstring> extendedVersionId = GetExtendedVersionId();
    // Here a missing id is an error. Getters and setters that start with CurrentKeys therefore
    // throw before they read or write a per-version value.
    CHECK_RUNTIME(extendedVersionId);
    return PropertyKeys(*extendedVersionId);
}

float FileStore::GetMetadataVersion() const
{
    const boost::shared_ptr<std::wstring> metadataVersion = m_properties.GetProperty(CurrentKeys().MetadataVersion());
    // An absent version counts as 1.0, which is below CurrentMetadataVersion, so such a document
    // is not tracked. An empty one is an error.
    CHECK_RUNTIME(!metadataVersion || !metadataVersion->empty());
    if (!metadataVersion)
        return 1.0f;
    return boost::lexical_cast<float>(*metadataVersion);
}

void FileStore::SetMetadataVersion(float metadataVersion)
{
    // The keys are built before the argument is checked, so a missing extended version id is the
    // failure reported even when the argument is bad too. The other setters that check an argument
    // keep this order.
    const PropertyKeys propertyKeys = CurrentKeys();
    CHECK_RUNTIME(metadataVersion >= 1.0f);
    m_properties.SetProperty(propertyKeys.MetadataVersion(), FormatMetadataVersion(metadataVersion));
}

std::wstring FileStore::GetDocumentId() const
{
    const boost::shared_ptr<std::wstring> documentId = m_properties.GetProperty(CurrentKeys().DocumentId());
    CHECK_RUNTIME(documentId && !documentId->empty());
    return *documentId;
}

void FileStore::SetDocumentId(const std::wstring& documentId)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    CHECK_RUNTIME(!documentId.empty());
    m_properties.SetProperty(propertyKeys.DocumentId(), documentId);
}

std::wstring FileStore::GetVersionId() const
{
    const boost::shared_ptr<std::wstring> versionId = m_properties.GetProperty(CurrentKeys().VersionId());
    CHECK_RUNTIME(versionId && !versionId->empty());
    return *versionId;
}

void FileStore::SetVersionId(const std::wstring& versionId)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    CHECK_RUNTIME(!versionId.empty());
    m_properties.SetProperty(propertyKeys.VersionId(), versionId);
}

std::wstring FileStore::GetMasterDocumentId() const
{
    const boost::shared_ptr<std::wstring> masterDocumentId =
        m_properties.GetProperty(CurrentKeys().MasterDocumentId());
    CHECK_RUNTIME(masterDocumentId && !masterDocumentId->empty());
    return *masterDocumentId;
}

void FileStore::SetMasterDocumentId(const std::wstring& masterDocumentId)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    CHECK_RUNTIME(!masterDocumentId.empty());
    m_properties.SetProperty(propertyKeys.MasterDocumentId(), masterDocumentId);
}

std::wstring FileStore::GetAuthorId() const
{
    const boost::shared_ptr<std::wstring> authorId = m_properties.GetProperty(CurrentKeys().AuthorId());
    // Unlike the document and version ids, the author may be missing or empty: both read as an
    // empty string, and SetAuthorId accepts one.
    return authorId ? *authorId : std::wstring();
}

void FileStore::SetAuthorId(const std::wstring& authorId)
{
    m_properties.SetProperty(CurrentKeys().AuthorId(), authorId);
}

int FileStore::GetSequenceNumber() const
{
    const boost::shared_ptr<std::wstring> sequenceNumber = m_properties.GetProperty(CurrentKeys().SequenceNumber());
    // The digit test also holds for an empty string, hence the separate check. It rejects "-1"; a
    // number too large for int passes it and makes lexical_cast throw instead.
    CHECK_RUNTIME(sequenceNumber && !sequenceNumber->empty() && boost::all(*sequenceNumber, boost::is_digit()));
    return boost::lexical_cast<int>(*sequenceNumber);
}

void FileStore::SetSequenceNumber(int sequenceNumber)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    CHECK_RUNTIME(sequenceNumber >= 0);
    m_properties.SetProperty(propertyKeys.SequenceNumber(), std::to_wstring(sequenceNumber));
}

// Returns the stored item count of a list. A missing size entry means an empty list, which is how
// SetList stores one.
int FileStore::ListSize(const std::wstring& key) const
{
    const boost::shared_ptr<std::wstring> number = m_properties.GetProperty(key);
    if (!number)
        return 0;
    CHECK_RUNTIME(!number->empty() && boost::all(*number, boost::is_digit()));
    return boost::lexical_cast<int>(*number);
}

int FileStore::GetUnratifiedVersionIdsSize() const { return ListSize(CurrentKeys().UnratifiedVersionIdsSize()); }

int FileStore::GetContributorsSize() const { return ListSize(CurrentKeys().ContributorsSize()); }

boost::shared_ptr<std::vector<std::wstring>> FileStore::GetUnratifiedVersionIds() const
{
    const Properties& properties = m_properties;
    const PropertyKeys propertyKeys = CurrentKeys();
    const int currentSize = ListSize(propertyKeys.UnratifiedVersionIdsSize());
    boost::shared_ptr<std::vector<std::wstring>> result(new std::vector<std::wstring>());
    // Items are numbered from 1 without gaps; a missing or empty item within the stored size
    // throws rather than being skipped.
    for (int i = 1; i <= currentSize; ++i) {
        const boost::shared_ptr<std::wstring> versionId = properties.GetProperty(propertyKeys.UnratifiedVersionId(i));
        CHECK_RUNTIME(versionId && !versionId->empty());
        result->push_back(*versionId);
    }
    // The slot after the last item must be free. With size 2, a stored UrVersionId3 means that the
    // size and the items disagree, and the read throws.
    CHECK_RUNTIME(!properties.GetProperty(propertyKeys.UnratifiedVersionId(currentSize + 1)));
    return result;
}

// Follows the same rules as GetUnratifiedVersionIds: numbering from 1, no empty item, and a free
// slot after the last one.
boost::shared_ptr<std::vector<std::wstring>> FileStore::GetContributors() const
{
    const Properties& properties = m_properties;
    const PropertyKeys propertyKeys = CurrentKeys();
    const int currentSize = ListSize(propertyKeys.ContributorsSize());
    boost::shared_ptr<std::vector<std::wstring>> result(new std::vector<std::wstring>());
    for (int i = 1; i <= currentSize; ++i) {
        const boost::shared_ptr<std::wstring> versionId = properties.GetProperty(propertyKeys.Contributor(i));
        CHECK_RUNTIME(versionId && !versionId->empty());
        result->push_back(*versionId);
    }
    CHECK_RUNTIME(!properties.GetProperty(propertyKeys.Contributor(currentSize + 1)));
    return result;
}

// Replaces a whole list under the current extended version id. The member pointer picks the key
// builder for the items, and oldSize must be the size stored before the call, because it decides
// which leftover items are removed.
void FileStore::SetList(const std::wstring& sizeKey, int oldSize, const std::vector<std::wstring>& ids,
                        std::wstring (PropertyKeys::*item)(int) const)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    const int count = static_cast<int>(ids.size());
    // Going from 3 items to 1 removes items 2 and 3. Left in place, item 2 would fail the getter's
    // check of the slot after the end.
    for (int i = count + 1; i <= oldSize; ++i)
        m_properties.RemoveProperty((propertyKeys.*item)(i));
    // An empty list leaves no keys at all, not a size of 0; the loop above has already removed its
    // old items.
    if (count == 0) {
        m_properties.RemoveProperty(sizeKey);
        return;
    }
    m_properties.SetProperty(sizeKey, std::to_wstring(count));
    for (int i = 1; i <= count; ++i)
        m_properties.SetProperty((propertyKeys.*item)(i), ids[i - 1]);
}

void FileStore::SetUnratifiedVersionIds(const std::vector<std::wstring>& ids)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    // The old size is read here, before SetList overwrites the size entry.
    SetList(propertyKeys.UnratifiedVersionIdsSize(), GetUnratifiedVersionIdsSize(), ids,
            &PropertyKeys::UnratifiedVersionId);
}

void FileStore::SetContributors(const std::vector<std::wstring>& ids)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    SetList(propertyKeys.ContributorsSize(), GetContributorsSize(), ids, &PropertyKeys::Contributor);
}

// Appends without looking for duplicates. With two ids stored, the size becomes "3" and the new id
// goes to UrVersionId3.
void FileStore::AddUnratifiedVersionId(const std::wstring& unratifiedVersionId)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    CHECK_RUNTIME(!unratifiedVersionId.empty());
    const int size = GetUnratifiedVersionIdsSize() + 1;
    m_properties.SetProperty(propertyKeys.UnratifiedVersionIdsSize(), std::to_wstring(size));
    m_properties.SetProperty(propertyKeys.UnratifiedVersionId(size), unratifiedVersionId);
}

void FileStore::AppendContributors(const std::vector<std::wstring>& ids)
{
    const PropertyKeys propertyKeys = CurrentKeys();
    const int oldSize = GetContributorsSize();
    const int size = oldSize + static_cast<int>(ids.size());
    // Nothing is stored and nothing is added, so no size entry of 0 is created, in line with
    // SetList.
    if (size == 0)
        return;
    // With 2 stored and 2 new contributors the size becomes "4" and the new ones take slots 3 and
    // 4; existing items are not rewritten.
    m_properties.SetProperty(propertyKeys.ContributorsSize(), std::to_wstring(size));
    for (size_t i = 0; i < ids.size(); ++i)
        m_properties.SetProperty(propertyKeys.Contributor(oldSize + 1 + static_cast<int>(i)), ids[i]);
}

boost::shared_ptr<std::wstring> FileStore::GetUntracked() const
{
    const boost::shared_ptr<std::wstring> result = m_properties.GetProperty(keys::Untracked);
    // "TRUE" passes as well as "true"; another value throws instead of counting as not marked.
    CHECK_RUNTIME(!result || boost::iequals(*result, TrueString));
    return result;
}

bool FileStore::IsTracked() const
{
    // The id test must come first, because GetMetadataVersion throws when there is no extended
    // version id. A stored "1.2" parses to the same float as the constant, so the comparison holds
    // at the boundary.
    return m_properties.HasProperty(keys::ExtendedVersionId) && GetMetadataVersion() >= CurrentMetadataVersion;
}

// Tracking wins over the marker, which is not even read for a tracked document. A document with
// neither is neither tracked nor untracked.
bool FileStore::IsUntracked() const { return !IsTracked() && GetUntracked(); }

void FileStore::RemoveAllMetadata(IProperties& bag)
{
    const boost::shared_ptr<std::vector<std::wstring>> propertyNames = bag.GetPropertyNames();
    CHECK_RUNTIME(propertyNames);
    // The prefix catches keys of every extended version id, not just the current one, and also the
    // LastSavedBy and Tripwire markers. The comparison is case-sensitive.
    for (const std::wstring& name : *propertyNames)
        if (boost::starts_with(name, L"Lumivale"))
            bag.RemoveProperty(name);
    // This marker lacks the prefix, so the loop above does not reach it.
    bag.RemoveProperty(keys::VantorSave);
}

void FileStore::RenameProperty(IProperties& bag, const std::wstring& oldName, const std::wstring& newName)
{
    const boost::shared_ptr<std::wstring> value = bag.GetProperty(oldName);
    if (!value)
        return;
    // Removing before setting keeps the value when both names are equal; the other order would
    // delete it.
    bag.RemoveProperty(oldName);
    bag.SetProperty(newName, *value);
}

// Moves the current values to names ending in the new id: for A to B, "Lumivale DocumentId.A"
// becomes "Lumivale DocumentId.B". Without an old id it just stores the new one. Values that are
// absent are skipped, so the move does not require complete metadata.
void FileStore::ChangeExtendedVersionId(const std::wstring& newExtendedVersionId)
{
    CHECK_RUNTIME(!newExtendedVersionId.empty());
    // A document that gets an extended version id must not keep the untracked marker.
    m_properties.RemoveProperty(keys::Untracked);
    if (const boost::shared_ptr<std::wstring> oldId = GetExtendedVersionId()) {
        const PropertyKeys from(*oldId);
        const PropertyKeys to(newExtendedVersionId);
        using Key = std::wstring (PropertyKeys::*)() const;
        for (Key key : {&PropertyKeys::MetadataVersion, &PropertyKeys::DocumentId, &PropertyKeys::VersionId,
                        &PropertyKeys::SequenceNumber, &PropertyKeys::AuthorId, &PropertyKeys::MasterDocumentId})
            RenameProperty(m_properties, (from.*key)(), (to.*key)());
        const int unratified = ListSize(from.UnratifiedVersionIdsSize());
        if (unratified > 0) {
            RenameProperty(m_properties, from.UnratifiedVersionIdsSize(), to.UnratifiedVersionIdsSize());
            for (int i = 1; i <= unratified; ++i)
                RenameProperty(m_properties, from.UnratifiedVersionId(i), to.UnratifiedVersionId(i));
        }
        const int contributors = ListSize(from.ContributorsSize());
        if (contributors > 0) {
            RenameProperty(m_properties, from.ContributorsSize(), to.ContributorsSize());
            for (int i = 1; i <= contributors; ++i)
                RenameProperty(m_properties, from.Contributor(i), to.Contributor(i));
        }
    }
    // From here on CurrentKeys builds names with the new id, under which the moved values now
    // stand.
    m_properties.SetProperty(keys::ExtendedVersionId, newExtendedVersionId);
}

void FileStore::StartTracking()
{
    // With the old id gone, ChangeExtendedVersionId has nothing to carry over; it must still run
    // before the setters, which need an id.
    RemoveAllMetadata(m_properties);
    ChangeExtendedVersionId(NewUniqueId());
    SetMetadataVersion(CurrentMetadataVersion);
    const std::wstring documentId = NewUniqueId();
    SetDocumentId(documentId);
    const std::wstring versionId = NewUniqueId();
    SetVersionId(versionId);
    SetSequenceNumber(1);
    SetAuthorId(ReadUserId());
    // A fresh document is its own master, so both ids are the same.
    SetMasterDocumentId(documentId);
    SetUnratifiedVersionIds(std::vector<std::wstring>{versionId});
    SetContributors(std::vector<std::wstring>());
}

void FileStore::NewVersion(const std::wstring& versionId, const std::wstring& authorId,
                           const std::vector<std::wstring>& contributors)
{
    CHECK_STATE(IsTracked());
    // Carries the document id, master id, lists and sequence number over to the new id; the calls
    // below rely on finding them there.
    ChangeExtendedVersionId(NewUniqueId());
    SetMetadataVersion(CurrentMetadataVersion);
    SetVersionId(versionId);
    // Reads the number just moved, so version 4 is followed by 5.
    SetSequenceNumber(GetSequenceNumber() + 1);
    SetAuthorId(authorId);
    AddUnratifiedVersionId(versionId);
    AppendContributors(contributors);
}

void FileStore::CopyMetadataFrom(const FileStore& other)
{
    // This clears the snapshot before the source is read, so the source must be a different
    // object. A source that is neither tracked nor untracked leaves this one without metadata.
    RemoveAllMetadata(m_properties);
    if (other.IsTracked()) {
        // IsTracked has already established that the source's id is present, so it can be
        // dereferenced. It is set first because the setters below build their keys from it.
        ChangeExtendedVersionId(*other.GetExtendedVersionId());
        SetMetadataVersion(other.GetMetadataVersion());
        SetDocumentId(other.GetDocumentId());
        SetVersionId(other.GetVersionId());
        SetSequenceNumber(other.GetSequenceNumber());
        SetAuthorId(other.GetAuthorId());
        SetMasterDocumentId(other.GetMasterDocumentId());
        SetUnratifiedVersionIds(*other.GetUnratifiedVersionIds());
        SetContributors(*other.GetContributors());
    } else if (other.IsUntracked()) {
        RemoveAllMetadata(m_properties);
        m_properties.SetProperty(keys::Untracked, TrueString);
    }
}

bool FileStore::CopyMetadataIfSameVersion(const FileStore& other)
{
    // Both tracked tests come before the version ids are read, since GetVersionId throws without
    // an extended version id. The extended ids may differ; the copy takes the other's.
    if (!IsTracked() || !other.IsTracked() || GetVersionId() != other.GetVersionId())
        return false;
    CopyMetadataFrom(other);
    return true;
}

void FileStore::Store(IProperties& target) const
{
    // Everything is read (and checked) before the target is touched.
    std::vector<std::pair<std::wstring, std::wstring>> writes;
    if (IsTracked()) {
        const PropertyKeys propertyKeys = CurrentKeys();
        writes.emplace_back(keys::ExtendedVersionId, *GetExtendedVersionId());
        // Numbers are parsed and formatted anew, so a stored "1.20" reaches the target as "1.2".
        writes.emplace_back(propertyKeys.MetadataVersion(), FormatMetadataVersion(GetMetadataVersion()));
        writes.emplace_back(propertyKeys.DocumentId(), GetDocumentId());
        writes.emplace_back(propertyKeys.VersionId(), GetVersionId());
        writes.emplace_back(propertyKeys.SequenceNumber(), std::to_wstring(GetSequenceNumber()));
        writes.emplace_back(propertyKeys.AuthorId(), GetAuthorId());
        writes.emplace_back(propertyKeys.MasterDocumentId(), GetMasterDocumentId());
        const boost::shared_ptr<std::vector<std::wstring>> unratified = GetUnratifiedVersionIds();
        // As in SetList, an empty list writes no size entry.
        if (!unratified->empty()) {
            writes.emplace_back(propertyKeys.UnratifiedVersionIdsSize(), std::to_wstring(unratified->size()));
            for (size_t i = 0; i < unratified->size(); ++i)
                writes.emplace_back(propertyKeys.UnratifiedVersionId(static_cast<int>(i) + 1), (*unratified)[i]);
        }
        const boost::shared_ptr<std::vector<std::wstring>> contributors = GetContributors();
        if (!contributors->empty()) {
            writes.emplace_back(propertyKeys.ContributorsSize(), std::to_wstring(contributors->size()));
            for (size_t i = 0; i < contributors->size(); ++i)
                writes.emplace_back(propertyKeys.Contributor(static_cast<int>(i) + 1), (*contributors)[i]);
        }
    } else if (IsUntracked()) {
        writes.emplace_back(keys::Untracked, TrueString);
    }
    // Opened before the removal so that the batch covers it together with the writes. If one of
    // them throws, Commit is not reached.
    PropertyBatchScope batch(target);
    // Must precede the writes, since the new keys share the prefix it removes. When the list of
    // writes is empty, the target is only cleared.
    RemoveAllMetadata(target);
    for (const auto& write : writes)
        target.SetProperty(write.first, write.second);
    batch.Commit();
}

}  // namespace lumivale
