// Small COM helpers of the Windows host: an owning pointer, handler objects
// made from functions, and the texts the runtime allocates.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/win32_webview2.hpp"
#include "platform/os/win32_util.hpp"

namespace bm::host::win32 {

template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p) : p_(p) {}  // adopts a reference
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Com();
    return &p_;
  }
  template <class U>
  Com<U> query() const {
    Com<U> out;
    if (p_) p_->QueryInterface(wv2::iid_of<U>(), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A reference-counted object of interface I and, optionally, of the
// interfaces it derives from (Bases), answering IUnknown for all of them.
template <class I, class... Bases>
class ComObject : public I {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, wv2::iid_of<I>()) ||
        (IsEqualIID(riid, wv2::iid_of<Bases>()) || ...)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// An object implementing interface I whose Invoke calls a function.
template <class I, class... A>
class Handler final : public ComObject<I> {
 public:
  explicit Handler(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(A...)> fn_;
};

template <class I, class M>
struct HandlerOf;
template <class I, class... A>
struct HandlerOf<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
  using type = Handler<I, A...>;
};

// A handler object for interface I; the caller owns the one reference.
template <class I, class F>
Com<I> handler(F fn) {
  using H = typename HandlerOf<I, decltype(&I::Invoke)>::type;
  return Com<I>(new H(std::move(fn)));
}

// Wide text, converted as everywhere in the Windows code.
using ::bm::win32::narrow;
using ::bm::win32::wide;
// The name the WebView2 stand-in (tests/support) calls it by.
inline std::wstring widen(std::string_view utf8) { return wide(utf8); }

// Takes a text the runtime allocated, converts it and frees it.
std::string take(LPWSTR text);
// A copy the runtime frees.
LPWSTR co_copy(std::wstring_view text);

}  // namespace bm::host::win32
