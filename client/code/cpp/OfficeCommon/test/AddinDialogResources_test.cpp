// The add-in DLLs carry their dialogs: the Save As Unrelated prompt with its bitmap in all three,
// the progress dialog in the word-processor add-in only.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "AddinDialogResources.h"

namespace {

struct ModuleCase {
    const char* variable;  // where the test finds the DLL
    bool hasProgressDialog;
};

const ModuleCase kModules[] = {{"TEXTPLUG_DLL", true}, {"SHEETPLUG_DLL", false}, {"SLIDEPLUG_DLL", false}};

// The dialog template's size in dialog units (DIALOGEX: cx and cy at offset 22).
SIZE TemplateSize(HMODULE module, int id)
{
    const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    const auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(module, resource)));
    if (!bytes || ::SizeofResource(module, resource) < 26)
        return SIZE{0, 0};
    const auto* words = reinterpret_cast<const short*>(bytes + 22);
    return SIZE{words[0], words[1]};
}

TEST(AddinDialogResources, EachAddinModuleCarriesItsDialogs)
{
    for (const ModuleCase& c : kModules) {
        SCOPED_TRACE(c.variable);
        const char* path = std::getenv(c.variable);
        ASSERT_NE(nullptr, path);
        const HMODULE module = ::LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module) << path;
        const SIZE prompt = TemplateSize(module, IDD_SAVE_AS_UNRELATED);
        EXPECT_EQ(301, prompt.cx);
        EXPECT_EQ(111, prompt.cy);
        EXPECT_NE(nullptr, ::FindResourceW(module, MAKEINTRESOURCEW(IDB_SAVE_AS_UNRELATED), RT_BITMAP));
        if (c.hasProgressDialog) {
            const SIZE progress = TemplateSize(module, IDD_ADDIN_PROGRESS);
            EXPECT_EQ(276, progress.cx);
            EXPECT_EQ(33, progress.cy);
        } else {
            EXPECT_EQ(nullptr, ::FindResourceW(module, MAKEINTRESOURCEW(IDD_ADDIN_PROGRESS), RT_DIALOG));
        }
        ::FreeLibrary(module);
    }
}

}  // namespace
