// Status codes returned by every fallible operation of the components.
//
// 0 is success; an error of the components' own numbering n is 0x800A0000 | n. A few
// generic failure codes of the automation platform are kept so that dispatch callers can
// tell "no such member" from "wrong argument". No exception crosses a module boundary:
// a failing call returns one of these and may set the thread's error information.
#pragma once

#include <cstdint>

namespace quor {

using HResult = uint32_t;

constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;  // success, but "no" (an enumeration that ran out)

constexpr HResult kNotImplemented = 0x80004001u;
constexpr HResult kNoInterface = 0x80004002u;
constexpr HResult kPointer = 0x80004003u;
constexpr HResult kFail = 0x80004005u;
constexpr HResult kOutOfMemory = 0x8007000Eu;
constexpr HResult kInvalidArgument = 0x80070057u;
constexpr HResult kMemberNotFound = 0x80020003u;  // DISP_E_MEMBERNOTFOUND
constexpr HResult kTypeMismatch = 0x80020005u;    // DISP_E_TYPEMISMATCH
constexpr HResult kUnknownName = 0x80020006u;     // DISP_E_UNKNOWNNAME
constexpr HResult kBadParamCount = 0x8002000Eu;   // DISP_E_BADPARAMCOUNT
constexpr HResult kBadIndex = 0x8002000Bu;        // DISP_E_BADINDEX
constexpr HResult kNoConnection = 0x80040200u;    // CONNECT_E_NOCONNECTION
constexpr HResult kClassNotRegistered = 0x80040154u;  // REGDB_E_CLASSNOTREG
constexpr HResult kClassNotAvailable = 0x80040111u;   // CLASS_E_CLASSNOTAVAILABLE

constexpr HResult ErrorResult(uint32_t number) { return 0x800A0000u | (number & 0xFFFFu); }
constexpr bool Succeeded(HResult hr) { return (hr & 0x80000000u) == 0; }
constexpr bool Failed(HResult hr) { return (hr & 0x80000000u) != 0; }
// The components' own error number carried by a status, 0 when it is not one of theirs.
constexpr uint32_t ErrorNumber(HResult hr) {
  return (hr & 0xFFFF0000u) == 0x800A0000u ? (hr & 0xFFFFu) : 0;
}

}  // namespace quor
