// COM basics: IUnknown, per-thread initialisation, a class registry that
// stand-ins register into, CoCreateInstance, GUIDs and task memory.
#pragma once

#include <functional>

#include "platform/base/win32_base.h"

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

#ifndef RPC_E_CHANGED_MODE
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#endif
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#endif

#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// No virtual destructor, as in COM: objects free themselves in Release.
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID iid, void** object) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;

  protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// S_OK for the thread's first call, S_FALSE for a nested one (each needs its
// CoUninitialize), RPC_E_CHANGED_MODE when the apartment model differs.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// CO_E_NOTINITIALIZED on a thread without COM, REGDB_E_CLASSNOTREG for a class
// nobody registered (or not in the contexts asked for), E_NOINTERFACE, E_POINTER.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                         LPVOID* object);

// A random (version 4) GUID from the system's random source.
HRESULT CoCreateGuid(GUID* guid);

LPVOID CoTaskMemAlloc(size_t size);
LPVOID CoTaskMemRealloc(LPVOID block, size_t size);
void CoTaskMemFree(LPVOID block);

namespace platform {

// Creates an object of a class for an interface; *object is set on S_OK.
typedef std::function<HRESULT(REFIID iid, void** object)> ComClassFactory;

// In-process classes the stand-ins provide (MLang is registered from the
// start). Registering again replaces; tests reset to the built-in classes.
void RegisterComClass(REFCLSID clsid, ComClassFactory factory);
void UnregisterComClass(REFCLSID clsid);

// Whether COM is initialised on the calling thread.
bool ComInitialized();

}  // namespace platform

#include "platform/codepage/win32_mlang.h"
