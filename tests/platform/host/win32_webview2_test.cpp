// The WebView2 declarations against the facts of the public SDK header,
// WebView2.h of package 1.0.2849.39: each interface's identifier and the
// vtable slot of every method the host calls or the stand-in serves (0-based,
// IUnknown's three included), as read from the header's C vtable listings.
// The stand-in shares the declarations, so only this catches a shifted slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/win32_webview2.hpp"

namespace bm::host::wv2 {
namespace {

// The slot a virtual method occupies. The toolchain's member pointers hold
// one plus the method's byte offset in the vtable.
template <class M>
std::size_t slot(M method) {
  // An odd first word marks a virtual method and holds one plus its byte offset. On 64-bit, offset
  // 24 is stored as 25, which gives slot 3. Anything else returns SIZE_MAX, which never matches.
  static_assert(sizeof(M) == 2 * sizeof(void*), "a member pointer of the Itanium C++ ABI");
  std::uintptr_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  return raw[0] % 2 == 1 ? (raw[0] - 1) / sizeof(void*) : SIZE_MAX;
}

std::string text(const GUID& g) {
  char out[40];
  // Lowercase, with Data4's first two bytes before the last dash, as the cases are written. 36
  // characters and the null fit in 40.
  std::snprintf(out, sizeof out, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return out;
}

TEST(WebView2Declarations, InterfaceIdentifiersAreTheHeaders) {
  const std::pair<GUID, const char*> cases[] = {
      {iid_of<ICoreWebView2>(), "76eceacb-0462-4d94-ac83-423a6793775e"},
      {iid_of<ICoreWebView2_22>(), "db75dfc7-a857-4632-a398-6969dde26c0a"},
      {iid_of<ICoreWebView2Controller>(), "4d00c0d1-9434-4eb6-8078-8697a560334f"},
      {iid_of<ICoreWebView2Controller2>(), "c979903e-d4ca-4228-92eb-47ee3fa96eab"},
      {iid_of<ICoreWebView2Environment>(), "b96d755e-0319-4e92-a296-23436f46a1fc"},
      {iid_of<ICoreWebView2EnvironmentOptions>(), "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"},
      {iid_of<ICoreWebView2Settings>(), "e562e4f0-d7fa-43ac-8d71-c05150499f00"},
      {iid_of<ICoreWebView2Settings2>(), "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a"},
      {iid_of<ICoreWebView2Deferral>(), "c10e7f7b-b585-46f0-a623-8befbf3e4ee0"},
      {iid_of<ICoreWebView2HttpRequestHeaders>(), "e86cac0e-5523-465c-b536-8fb9fc8c8c60"},
      {iid_of<ICoreWebView2HttpHeadersCollectionIterator>(), "0702fc30-f43b-47bb-ab52-a42cb552ad9f"},
      {iid_of<ICoreWebView2WebResourceRequest>(), "97055cd4-512c-4264-8b5f-e3f446cea6a5"},
      {iid_of<ICoreWebView2WebResourceResponse>(), "aafcc94f-fa27-48fd-97df-830ef75aaec9"},
      {iid_of<ICoreWebView2WebResourceRequestedEventArgs>(), "453e667f-12c7-49d4-be6d-ddbe7956f57a"},
      {iid_of<ICoreWebView2WebMessageReceivedEventArgs>(), "0f99a40c-e962-4207-9e92-e3d542eff849"},
      {iid_of<ICoreWebView2NavigationStartingEventArgs>(), "5b495469-e119-438a-9b18-7604f25f2e49"},
      {iid_of<ICoreWebView2NewWindowRequestedEventArgs>(), "34acb11c-fc37-4418-9132-f9c21d1eafb9"},
      {iid_of<ICoreWebView2AcceleratorKeyPressedEventArgs>(), "9f760f8a-fb79-42be-9990-7b56900fa9c7"},
      {iid_of<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(), "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
      {iid_of<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(), "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
      {iid_of<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(),
       "b99369f3-9b11-47b5-bc6f-8e7895fcea17"},
      {iid_of<ICoreWebView2ExecuteScriptCompletedHandler>(), "49511172-cc67-4bca-9923-137112f4c4cc"},
      {iid_of<ICoreWebView2WebMessageReceivedEventHandler>(), "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
      {iid_of<ICoreWebView2NavigationStartingEventHandler>(), "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
      {iid_of<ICoreWebView2ContentLoadingEventHandler>(), "364471e7-f2be-4910-bdba-d72077d51c4b"},
      {iid_of<ICoreWebView2NavigationCompletedEventHandler>(), "d33a35bf-1c49-4f98-93ab-006e0533fe1c"},
      {iid_of<ICoreWebView2NewWindowRequestedEventHandler>(), "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
      {iid_of<ICoreWebView2DocumentTitleChangedEventHandler>(), "f5f2b923-953e-4042-9f95-f3a118e1afd4"},
      {iid_of<ICoreWebView2WebResourceRequestedEventHandler>(), "ab00b74c-15f1-4646-80e8-e76341d25d71"},
      {iid_of<ICoreWebView2AcceleratorKeyPressedEventHandler>(), "b29c7e28-fa79-41a8-8e44-65811c76dcb2"},
      {iid_of<ICoreWebView2WindowCloseRequestedEventHandler>(), "5c19e9e0-092f-486b-affa-ca8231913039"},
  };
  // Compared as text so a failure prints both identifiers.
  for (const auto& [iid, expected] : cases) EXPECT_EQ(text(iid), expected);
}

// Stringizes type and method into the name printed on a mismatch.
#define BM_SLOT(T, M, n) \
  { #T "::" #M, slot(&T::M), n }

// Slots count IUnknown's 0 to 2. The ICoreWebView2_22 case is 3 + 58 + 62 = 123.
TEST(WebView2Declarations, MethodsSitInTheHeadersSlots) {
  struct Case {
    const char* name;
    std::size_t actual, expected;
  } cases[] = {
      BM_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      BM_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      BM_SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
      BM_SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
      BM_SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
      BM_SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
      BM_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      BM_SLOT(ICoreWebView2Controller, put_Bounds, 6),
      BM_SLOT(ICoreWebView2Controller, MoveFocus, 12),
      BM_SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
      BM_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      BM_SLOT(ICoreWebView2Controller, Close, 24),
      BM_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
      BM_SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27),
      BM_SLOT(ICoreWebView2, get_Settings, 3),
      BM_SLOT(ICoreWebView2, Navigate, 5),
      BM_SLOT(ICoreWebView2, add_NavigationStarting, 7),
      BM_SLOT(ICoreWebView2, add_ContentLoading, 9),
      BM_SLOT(ICoreWebView2, add_NavigationCompleted, 15),
      BM_SLOT(ICoreWebView2, add_ProcessFailed, 25),
      BM_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      BM_SLOT(ICoreWebView2, ExecuteScript, 29),
      BM_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      BM_SLOT(ICoreWebView2, Stop, 43),
      BM_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      BM_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      BM_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      BM_SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
      BM_SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),
      // After the 58 methods of the first version and the 62 of versions 2 to 21.
      BM_SLOT(ICoreWebView2_22, AddWebResourceRequestedFilterWithRequestSourceKinds, 123),
      BM_SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      BM_SLOT(ICoreWebView2Settings2, put_UserAgent, 22),
      BM_SLOT(ICoreWebView2Deferral, Complete, 3),
      BM_SLOT(ICoreWebView2HttpHeadersCollectionIterator, MoveNext, 5),
      BM_SLOT(ICoreWebView2HttpRequestHeaders, GetIterator, 8),
      BM_SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),
      BM_SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),
      BM_SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
      BM_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
      BM_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      BM_SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
      BM_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      BM_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventKind, 3),
      BM_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventLParam, 5),
      BM_SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled, 8),
      BM_SLOT(ICoreWebView2AcceleratorKeyPressedEventHandler, Invoke, 3),
      BM_SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke, 3),
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // Pins the struct's size next to the slots.
  EXPECT_EQ(sizeof(PhysicalKeyStatus), 24u);
}

#undef BM_SLOT

}  // namespace
}  // namespace bm::host::wv2
