// The launcher's settings keys with their sizes, and the texts it shows. Sizes are in wide
// characters and include the terminating NUL, as the settings files' readers are given them.
#pragma once

#include <cstddef>

namespace launcher {

// Settings files beside the executable and their sections.
constexpr const wchar_t* kIniExtension = L".ini";
constexpr const wchar_t* kOverrideExtension = L".override.ini";
constexpr const wchar_t* kLauncherSection = L"LAUNCHER";
constexpr const wchar_t* kDiagnosticsSection = L"DIAGNOSTICS";

struct SettingKey {
    const wchar_t* name;
    size_t size;
};
constexpr SettingKey kJvmDllPath{L"jvm.dll.path", 260};
constexpr const wchar_t* kJvmArgPrefix = L"jvm.arg.";  // followed by 1, 2, ...
constexpr size_t kJvmArgSize = 1024;
constexpr int kMaxJvmOptions = 32;
constexpr SettingKey kStartupClass{L"startup.class", 256};
constexpr SettingKey kApplicationTitle{L"application.title", 128};
constexpr SettingKey kPauseOnExit{L"pause.on.exit", 16};
constexpr SettingKey kAppDirUp{L"app.dir.up", 16};
constexpr SettingKey kDiagnostics{L"diagnostics", 16};
constexpr SettingKey kLocalServerGuid{L"local.server.guid", 40};

// The text that stands for the application directory in a value, and the longest formatted value
// the launcher takes before cutting it to its key's size.
constexpr const wchar_t* kApplicationDirectoryInsert = L"%1";
constexpr size_t kMaxFormattedValue = 32767;

// Class path options and their expansion.
constexpr const wchar_t* kClassPathOption = L"-Djava.class.path=";
constexpr size_t kMaxClassPathEntries = 100;

// The two builds differ only in a few places: the console build is always in diagnostics mode,
// the windowed build sets SystemRoot and describes a missing class's exception.
enum class LauncherBuild { Windowed, Console };

// Messages are at most this long, terminator included; "%s" takes one detail.
constexpr size_t kMessageSize = 1024;

constexpr const wchar_t* kNoRunningModule = L"Unable to determine the running module.";
constexpr const wchar_t* kNoReporter = L"A reporter (for output reporting) hasn't been created.";
constexpr const wchar_t* kInternalErrorFormat =
    L"An internal program error was detected and the application will now terminate.\n%s";
constexpr const wchar_t* kPausePrompt = L"\n\nThe application has finished. Press the 'Enter' key to close this window.";

constexpr const char* kBanner = "Lumivale Application Launcher";
constexpr const char* kBannerRule = "-----------------------------";
constexpr const char* kRegistrationOnly = "Running in registration only mode.";
constexpr const char* kExpandingClassPath = "Expanding class path:";
constexpr const char* kJvmOptionsHeading = "JVM Options:";
constexpr const char* kLaunching = "Launching Java application...\n";

// Registration.
constexpr const wchar_t* kRegServerSwitch = L"/regserver";
constexpr const wchar_t* kUnregServerSwitch = L"/unregserver";
constexpr const wchar_t* kClsidKey = L"CLSID\\";
constexpr const wchar_t* kLocalServer32 = L"LocalServer32";
constexpr const wchar_t* kNoGuid =
    L"Unable to register/unregister the local server because a GUID is not specified in the settings file.";
constexpr const wchar_t* kMalformedGuidFormat =
    L"Unable to register/unregister the local server because the GUID '%s' in the settings file is not a class id in braces.";
constexpr const wchar_t* kCreateKeyFailedFormat = L"Unable to create a needed registry key (%s).";
constexpr const wchar_t* kSetValueFailed = L"Unable to set the value of a needed registry key.";
constexpr const wchar_t* kDeleteKeyFailedFormat = L"Unable to delete a registry key (%s).";

// The VM library and the start of the Java application.
constexpr const char* kCreateJavaVMName = "JNI_CreateJavaVM";
constexpr const wchar_t* kNoJvmDllPath =
    L"A value for the 'jvm.dll.path' setting could not be found in the '[LAUNCHER]' section of the settings file.";
constexpr const wchar_t* kLoadJvmFailedFormat = L"Unable to load the JVM library at '%s'.";
constexpr const wchar_t* kNoCreateJavaVM =
    L"Unable to find the 'JNI_CreateJavaVM' entry point in the virtual machine library.";
constexpr const wchar_t* kCreateJavaVMFailed = L"Unable to create the Java Virtual Machine.";
constexpr const wchar_t* kClassNotFoundWindowedFormat =
    L"\nUnable to start the application. Couldn't find the class '%s' (or one of its dependencies).";
constexpr const wchar_t* kClassNotFoundConsoleFormat = L"Unable to start the application. Couldn't find the class '%s'.";
constexpr const wchar_t* kNoMainFormat =
    L"Unable to start the application. The class '%s' doesn't have a 'main' method (with the correct signature).";
constexpr const wchar_t* kNoMainArgumentsFormat =
    L"Unable to start the application. The arguments of the 'main' method of the class '%s' could not be made.";
constexpr const wchar_t* kUnhandledJavaExceptionFormat = L"An unhandled exception came from the Java class '%s'.";
constexpr const wchar_t* kTooManyClassPathEntries =
    L"Unable to expand the class path: its patterns give more than 100 entries.";
constexpr const char* kMainMethodName = "main";
constexpr const char* kMainMethodSignature = "([Ljava/lang/String;)V";
constexpr const char* kStringClass = "java/lang/String";

}  // namespace launcher
