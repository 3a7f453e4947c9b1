// PropObject's methods: thin templates over the helpers of mapi_propbag.cpp.
#pragma once

namespace platform {
namespace mapi {

// The calculated values come in a list of their own, built by PropObject for this one call, so
// they reach the helper without being written into data.
HRESULT PropGetProps(const PropData& data, const std::vector<SPropValue>& computed,
                     LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out);
HRESULT PropGetPropList(const PropData& data, const std::vector<SPropValue>& computed, ULONG flags,
                        LPSPropTagArray* out);
HRESULT PropSetProps(PropData& data, ULONG count, LPSPropValue values,
                     LPSPropProblemArray* problems);
HRESULT PropDeleteProps(PropData& data, LPSPropTagArray tags, LPSPropProblemArray* problems);
// Unlike its neighbours this helper gets the shared_ptr itself and not a reference to the data,
// which lets a stream hold on to the data after the object that opened it is gone.
HRESULT PropOpenStream(const std::shared_ptr<PropData>& data, ULONG tag, ULONG flags, bool writable,
                       LPUNKNOWN* out);
HRESULT PropGetNamesFromIDs(NameMap* names, LPSPropTagArray* tags, LPGUID guid, ULONG flags,
                            ULONG* count, LPMAPINAMEID** out);
HRESULT PropGetIDsFromNames(NameMap* names, ULONG count, LPMAPINAMEID* names_, ULONG flags,
                            LPSPropTagArray* out);
HRESULT MakeErrorRecord(HRESULT hr, const char* component, LPMAPIERROR* out);
HRESULT MakeErrorRecordWith(const std::string& text, const std::string& component, ULONG lowLevel,
                            LPMAPIERROR* out);

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::GetLastError(HRESULT hResult, ULONG ulFlags,
                                                      LPMAPIERROR* lppMAPIError) {
    (void)ulFlags;
    // The code to describe comes from the caller, not from a remembered last failure; the object
    // adds only its prefix as the component name.
    return MakeErrorRecord(hResult, CallPrefix(), lppMAPIError);
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::SaveChanges(ULONG ulFlags) {
    (void)ulFlags;
    // The failure hook runs before access and argument checks, keyed by the object's prefix and
    // the method name. Any nonzero HRESULT from it ends the call, which includes success codes
    // other than S_OK.
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "SaveChanges"))
        return hr;
    // There is nothing to flush: SetProps and DeleteProps work on m_data directly and call
    // Changed() themselves. Saving therefore only reports whether the object may be written.
    return m_writable ? S_OK : MAPI_E_NO_ACCESS;
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags,
                                                  ULONG* lpcValues, LPSPropValue* lppPropArray) {
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "GetProps"))
        return hr;
    std::vector<SPropValue> computed;
    // Computed() runs on each call, so calculated properties reflect the object's present state.
    // The vector is local and lives only until the helper returns.
    Computed(computed);
    return PropGetProps(*m_data, computed, lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::GetPropList(ULONG ulFlags,
                                                     LPSPropTagArray* lppPropTagArray) {
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "GetPropList"))
        return hr;
    std::vector<SPropValue> computed;
    Computed(computed);
    return PropGetPropList(*m_data, computed, ulFlags, lppPropTagArray);
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::OpenProperty(ULONG ulPropTag, LPCIID lpiid,
                                                      ULONG ulInterfaceOptions, ULONG ulFlags,
                                                      LPUNKNOWN* lppUnk) {
    (void)ulInterfaceOptions;
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "OpenProperty"))
        return hr;
    if (!lpiid || !lppUnk)
        return MAPI_E_INVALID_PARAMETER;
    *lppUnk = nullptr;
    // Only IStream is served from the property data. Any other interface goes to the object's own
    // OpenObject, with *lppUnk already null in case that fails.
    if (*lpiid != IID_IStream)
        return OpenObject(ulPropTag, lpiid, ulFlags, lppUnk);
    // There is no early return for a read-only object as in SetProps; m_writable goes along with
    // the flags and the helper decides.
    HRESULT hr = PropOpenStream(m_data, ulPropTag, ulFlags, m_writable, lppUnk);
    // Opening with MAPI_MODIFY counts as the change, because later writes go to the stream and not
    // through this class. The caller still gets the result of the open.
    if (SUCCEEDED(hr) && (ulFlags & MAPI_MODIFY))
        Changed();
    return hr;
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                                  LPSPropProblemArray* lppProblems) {
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "SetProps"))
        return hr;
    // This test must stay ahead of the helper, which gets m_data by non-const reference and is not
    // told about m_writable.
    if (!m_writable)
        return MAPI_E_NO_ACCESS;
    HRESULT hr = PropSetProps(*m_data, cValues, lpPropArray, lppProblems);
    // The result of Changed() replaces the helper's, so a caller can get a failure here although
    // PropSetProps itself succeeded.
    if (SUCCEEDED(hr))
        hr = Changed();
    return hr;
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::DeleteProps(LPSPropTagArray lpPropTagArray,
                                                     LPSPropProblemArray* lppProblems) {
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "DeleteProps"))
        return hr;
    if (!m_writable)
        return MAPI_E_NO_ACCESS;
    // Follows the order of SetProps: hook, access test, change, then Changed() only if the change
    // succeeded.
    HRESULT hr = PropDeleteProps(*m_data, lpPropTagArray, lppProblems);
    if (SUCCEEDED(hr))
        hr = Changed();
    return hr;
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::GetNamesFromIDs(LPSPropTagArray* lppPropTags,
                                                         LPGUID lpPropSetGuid, ULONG ulFlags,
                                                         ULONG* lpcPropNames,
                                                         LPMAPINAMEID** lpppPropNames) {
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "GetNamesFromIDs"))
        return hr;
    // Names live in the map and not in m_data, so neither m_writable nor Changed() plays a part.
    // The helper only borrows the raw pointer; m_names keeps its hold on the map.
    return PropGetNamesFromIDs(m_names.get(), lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames,
                               lpppPropNames);
}

template <class I>
HRESULT STDMETHODCALLTYPE PropObject<I>::GetIDsFromNames(ULONG cPropNames,
                                                         LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                                         LPSPropTagArray* lppPropTags) {
    if (HRESULT hr = InjectedPropFailure(CallPrefix(), "GetIDsFromNames"))
        return hr;
    return PropGetIDsFromNames(m_names.get(), cPropNames, lppPropNames, ulFlags, lppPropTags);
}

}  // namespace mapi
}  // namespace platform
