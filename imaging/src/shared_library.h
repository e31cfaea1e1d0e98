// A shared library loaded at run time (dlopen), closed again when the object goes. The WebP
// reader and writer load libwebp this way, so that the program starts (and every other format
// works) on machines without it.
#pragma once

#include <dlfcn.h>

#include <string>

namespace imaging::detail {

class SharedLibrary {
  public:
    explicit SharedLibrary(const char* soname) : m_handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (!m_handle) {
            const char* why = ::dlerror();
            m_error = why ? why : soname;
        }
    }
    ~SharedLibrary() {
        if (m_handle) ::dlclose(m_handle);
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    bool loaded() const { return m_handle != nullptr; }
    // What dlopen said when it failed.
    const std::string& error() const { return m_error; }
    // The entry point `symbolName` as a pointer of type Fn; null when the library lacks it.
    template <typename Fn>
    Fn symbol(const char* symbolName) const {
        return reinterpret_cast<Fn>(::dlsym(m_handle, symbolName));
    }

  private:
    void* m_handle;
    std::string m_error;
};

}  // namespace imaging::detail
