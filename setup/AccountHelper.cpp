/*
 * Serves a copied profile name and a held session to a COM client through one reference-counted
 * object. The name is copied and the session referenced at construction, so the object does not
 * depend on the caller keeping either.
 */
#include "setup/AccountHelper.h"

#include <cstring>
#include <new>

AccountHelper::AccountHelper(LPCWSTR profileName, LPUNKNOWN session) : m_refs(1) {
    if (session)
        session->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_session));
    if (profileName) {
        size_t length = std::char_traits<WCHAR>::length(profileName);
        if (length <= 0x7FFFFFFE) {
            // If this allocation fails the object is still built, without a name, and GetIdentity
            // answers E_INVALIDARG.
            m_name = new (std::nothrow) WCHAR[length + 1];
            if (m_name) {
                memcpy(m_name, profileName, (length + 1) * sizeof(WCHAR));
                m_nameLength = static_cast<DWORD>(length + 1);
            }
        }
    }
}

AccountHelper::~AccountHelper() {
    if (m_session)
        m_session->Release();
    delete[] m_name;
}

HRESULT AccountHelper::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOlkAccountHelper) {
        *object = static_cast<IOlkAccountHelper*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG AccountHelper::AddRef() {
    return static_cast<ULONG>(++m_refs);
}

ULONG AccountHelper::Release() {
    // The new count is kept in a local because the members are gone after the delete.
    LONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return static_cast<ULONG>(refs);
}

HRESULT AccountHelper::PlaceHolder1(LPVOID) {
    return E_NOTIMPL;
}

HRESULT AccountHelper::GetIdentity(LPWSTR identity, DWORD* size) {
    if (!size || !m_name)
        return E_INVALIDARG;
    // Sizes count characters with the terminator: "abc" needs 4, so a *size of 3 returns 4. This
    // test precedes the one for a null buffer, so a caller can pass null with size 0 to learn the
    // length.
    if (*size < m_nameLength) {
        *size = m_nameLength;
        return E_OUTOFMEMORY;
    }
    if (!identity)
        return E_INVALIDARG;
    memcpy(identity, m_name, m_nameLength * sizeof(WCHAR));
    *size = m_nameLength;
    return S_OK;
}

HRESULT AccountHelper::GetMapiSession(LPUNKNOWN* session) {
    if (!session)
        return E_INVALIDARG;
    if (!m_session)
        return E_NOTIMPL;
    return m_session->QueryInterface(IID_IMAPISession, reinterpret_cast<void**>(session));
}

HRESULT AccountHelper::HandsOffSession() {
    return E_NOTIMPL;
}
