// The compound-document natives: the Java application reads and writes the document properties
// (where the tracking metadata lives) of closed .doc, .xls and .ppt files. They answer with an
// HRESULT: 0, S_FALSE for a set to read that is missing or empty, a storage error, or E_FAIL for
// any other failure (a Java exception is then usually pending).
#include <windows.h>

#include <string>

#include "DocfileProperties.h"
#include "FileStore.h"
#include "Logger.h"
#include "NativeBoundary.h"
#include "PropertyStorage.h"
#include "StragglerDetector.h"
#include "Win32Impl.h"

using namespace lumivale;

static Logger* const logger = Logger::GetInstance();

namespace {

std::wstring FileNameArgument(JNIEnv* env, jstring fileName)
{
    if (!fileName)
        throw IllegalArgumentException(env, "'fileName' can't be null");
    const JavaStringChars chars(env, fileName);
    return std::wstring(chars.get(), chars.length());
}

void ReadUserProperties(const std::wstring& path, PropertiesWrapper& properties)
{
    PropertyStorageFile file(path.c_str(), PropertyFileReadMode);
    PropertyStorageSet set(file, false, FMTID_UserDefinedProperties);
    set.CopyInto(properties);
}

// A document that becomes tracked through the new values gets the straggler markers of its
// current last save time and last author, as the add-ins give a document they start tracking.
void StampIfBecomingTracked(const PropertyStorageFile& file, const PropertiesWrapper& newValues)
{
    DocfileProperties document(ComPtr<IStorage>(file.Storage()));
    if (FileStore(document).IsTracked() || !FileStore(newValues).IsTracked())
        return;
    StragglerDetector(&document).Commit();
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(getCompoundDocumentUserProperties)(JNIEnv* env, jobject, jstring fileName,
                                                                           jobject properties, jboolean checkTripwire)
{
    return JNI_HRESULT_BOUNDARY(env, [&]() -> jint {
        const std::wstring path = FileNameArgument(env, fileName);
        PropertiesWrapper wrapper(env, properties);
        if (!checkTripwire) {
            ReadUserProperties(path, wrapper);
            return S_OK;
        }
        // A straggler is restamped in the file itself; when the file cannot be opened for that
        // (another program has it open), the restamped metadata goes into the Java object.
        if (SUCCEEDED(CheckStraggler(path.c_str(), nullptr, nullptr))) {
            ReadUserProperties(path, wrapper);
            return S_OK;
        }
        ReadUserProperties(path, wrapper);
        const HRESULT hr = CheckStraggler(path.c_str(), nullptr, &wrapper);
        if (FAILED(hr))
            logger->Error(L"Couldn't check the straggler tripwire on '%1' : 0x%2!x!", path, hr);
        return S_OK;
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(getCompoundDocumentSummaryProperties)(JNIEnv* env, jobject, jstring fileName,
                                                                              jobject properties)
{
    return JNI_HRESULT_BOUNDARY(env, [&]() -> jint {
        PropertyStorageFile file(FileNameArgument(env, fileName).c_str(), PropertyFileReadMode);
        PropertyStorageSet set(file, false, FMTID_SummaryInformation);
        PropertiesWrapper wrapper(env, properties);
        set.CopyInto(wrapper);
        return S_OK;
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(setCompoundDocumentUserProperties)(JNIEnv* env, jobject, jstring fileName,
                                                                           jobject properties)
{
    return JNI_HRESULT_BOUNDARY(env, [&]() -> jint {
        PropertyStorageFile file(FileNameArgument(env, fileName).c_str(), PropertyFileWriteMode);
        PropertiesWrapper wrapper(env, properties);
        StampIfBecomingTracked(file, wrapper);
        PropertyStorageSet set(file, true, FMTID_UserDefinedProperties);
        set.WriteFrom(wrapper);
        set.CommitWithStorage(STGC_DEFAULT);
        return S_OK;
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(copySummaryPropertiesToUserProperties)(JNIEnv* env, jobject, jstring fileName,
                                                                               jobject mapping)
{
    return JNI_HRESULT_BOUNDARY(env, [&]() -> jint {
        PropertyStorageFile file(FileNameArgument(env, fileName).c_str(), PropertyFileWriteMode);
        PropertyStorageSet summary(file, false, FMTID_SummaryInformation);
        PropertyStorageSet user(file, true, FMTID_UserDefinedProperties);
        PropertiesWrapper wrapper(env, mapping);
        summary.CopySummaryTo(user, wrapper);
        user.CommitWithStorage(STGC_DEFAULT);
        return S_OK;
    });
}

JNIEXPORT jint JNICALL WIN32IMPL_NATIVE(StgIsStorageFile)(JNIEnv* env, jobject, jstring path)
{
    return JNI_HRESULT_BOUNDARY(env, [&]() -> jint { return ::StgIsStorageFile(FileNameArgument(env, path).c_str()); });
}

}  // extern "C"
