// Windows half of the desktop services: the registry and the Shell.
#include "platform/desktop_win32.h"

#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <map>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

using win32::narrow;
using win32::widen;

// A registry key that closes itself.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }
    HKEY* put() { return &key_; }

private:
    HKEY key_ = nullptr;
};

// A COM interface pointer that releases itself.
template <class Interface>
class Com {
public:
    Com() = default;
    ~Com()
    {
        if (pointer_)
            pointer_->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    Interface** put() { return &pointer_; }
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

struct IdListFree {
    void operator()(ITEMIDLIST* list) const { ILFree(list); }
};
struct TaskMemFree {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
using AbsoluteIdList = std::unique_ptr<ITEMIDLIST, IdListFree>;
using ChildId = std::unique_ptr<ITEMIDLIST, TaskMemFree>;
using TaskString = std::unique_ptr<wchar_t, TaskMemFree>;

// COM stays initialised for the rest of the thread's life; Qt has usually
// done it already on the GUI thread, which makes this a cheap no-op.
void initialise_com()
{
    thread_local bool initialised = false;
    if (initialised)
        return;
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // A thread already in the multi-threaded apartment can use the Shell as well.
    if (FAILED(result) && result != RPC_E_CHANGED_MODE)
        throw FileManagerUnavailable(static_cast<int>(result), win32::category(), "CoInitializeEx");
    initialised = true;
}

void check(HRESULT result, const std::string& context)
{
    if (FAILED(result))
        win32::throw_hresult(result, context);
}

std::string display_name(IShellFolder* folder, const ITEMIDLIST* item)
{
    STRRET name;
    check(folder->GetDisplayNameOf(item, SHGDN_FORPARSING | SHGDN_INFOLDER, &name), "GetDisplayNameOf");
    wchar_t* text = nullptr;
    check(StrRetToStrW(&name, item, &text), "StrRetToStrW");
    const TaskString owned(text);
    return narrow(owned.get());
}

} // namespace

std::string documents_folder()
{
    RegistryKey key;
    const wchar_t* path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    if (const LSTATUS error = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, key.put()))
        win32::throw_error(static_cast<unsigned long>(error), "registry key HKEY_CURRENT_USER\\" + narrow(path));
    // The value may grow between asking for its size and reading it.
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        DWORD type = 0;
        auto bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        const LSTATUS error =
            RegQueryValueExW(key.get(), L"Personal", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
        if (error == ERROR_MORE_DATA) {
            value.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        if (error)
            win32::throw_error(static_cast<unsigned long>(error), "registry value Personal");
        // Taken as stored: a %VARIABLE% inside stays unexpanded.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw std::runtime_error("registry value Personal: not a text");
        value.resize(wcsnlen(value.data(), bytes / sizeof(wchar_t)));
        return narrow(value);
    }
}

namespace win32 {

std::vector<std::string> open_folder_selecting(const std::vector<std::string>& files)
{
    if (files.empty())
        return {};
    initialise_com();

    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& file : files)
        paths.push_back(path_normalise(file, Flavour::Windows));
    const std::string folder_path = path_folder(paths.front(), Flavour::Windows);

    ITEMIDLIST* raw_list = nullptr;
    DWORD no_attributes = 0;
    const HRESULT created = SHILCreateFromPath(win32::wide_path(folder_path).c_str(), &raw_list, &no_attributes);
    const AbsoluteIdList folder_list(raw_list);
    check(created, quoted_path(folder_path));

    Com<IShellFolder> desktop;
    check(SHGetDesktopFolder(desktop.put()), "SHGetDesktopFolder");
    Com<IShellFolder> folder;
    check(desktop->BindToObject(folder_list.get(), nullptr, IID_IShellFolder, folder.put_void()), "BindToObject");

    // Every item is named before any path is matched; of two items with the
    // same name the later one counts.
    std::vector<ChildId> items;
    std::vector<std::string> item_names;
    std::map<std::string, std::size_t> by_name;
    Com<IEnumIDList> enumeration;
    check(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                              enumeration.put()),
          "EnumObjects");
    // S_FALSE without an enumerator means there is nothing to list.
    while (enumeration.get()) {
        ITEMIDLIST* raw_child = nullptr;
        const HRESULT next = enumeration->Next(1, &raw_child, nullptr);
        ChildId child(raw_child);
        check(next, "IEnumIDList::Next");
        if (next != S_OK)
            break;
        // Named by the desktop folder, which reads the name from the item itself.
        std::string name = display_name(desktop.get(), child.get());
        by_name[name] = items.size();
        item_names.push_back(std::move(name));
        items.push_back(std::move(child));
    }

    std::vector<const ITEMIDLIST*> selection;
    std::vector<std::string> selected_names;
    for (const auto& path : paths) {
        const auto found = by_name.find(path_file_name(path, Flavour::Windows));
        if (found == by_name.end())
            continue;
        selection.push_back(items[found->second].get());
        selected_names.push_back(item_names[found->second]);
    }

    check(SHOpenFolderAndSelectItems(folder_list.get(), static_cast<UINT>(selection.size()),
                                     selection.empty() ? nullptr : selection.data(), 0),
          "SHOpenFolderAndSelectItems");
    return selected_names;
}

} // namespace win32

void show_in_file_manager(const std::vector<std::string>& files)
{
    win32::open_folder_selecting(files);
}

} // namespace platform
