// The type description of CertificateStore and its two interfaces, as the server library's
// type library declares them (platform/ClassDescriptor.h). The DISPIDs are those of the
// member tables in CertificateStore.cpp; a test holds the two together.
#pragma once

#include "outside/transport/CertificateStore.h"
#include "platform/ClassDescriptor.h"

namespace quor {

namespace certificate_store_descriptor {

// A member descriptor refers to its parameter list and keeps no copy, so the lists are constants
// at namespace scope, which live as long as the tables that name them.
inline constexpr ParamDescriptor kIndex[] = {{"Index", "long"}};
inline constexpr ParamDescriptor kSubject[] = {{"Subject", "BSTR"}};
inline constexpr ParamDescriptor kThumbprint[] = {{"Thumbprint", "BSTR"}};
// Password states its flags outright, which replaces the field's default, so kParamIn has to be
// named beside kParamOptional. The optional parameter stays last: a caller may pass Path alone.
inline constexpr ParamDescriptor kOpen[] = {
    {"Path", "BSTR"}, {"Password", "BSTR", kParamIn | kParamOptional, "\"\""}};

// kDispIdValue makes Item the default member, so a script can write Certificates(1), and
// kDispIdNewEnum is the id a For Each loop asks for. Compiled callers may have stored the plain
// numbers, so a new member needs a new number.
inline constexpr MemberDescriptor kCertificatesMembers[] = {
    {kDispIdValue, "Item", MemberKind::PropertyGet, "ICertificate*", kIndex,
     "The certificate at Index, counted from 1"},
    {1, "Count", MemberKind::PropertyGet, "long", {}, "How many certificates the store holds"},
    {kDispIdNewEnum, "_NewEnum", MemberKind::PropertyGet, "IUnknown*", {},
     "Enumerates the certificates"},
    {2, "FindBySubject", MemberKind::Method, "ICertificate*", kSubject,
     "The first certificate whose subject contains the text, ignoring case"},
    {3, "FindByThumbprint", MemberKind::Method, "ICertificate*", kThumbprint,
     "The certificate with this SHA-256 thumbprint (hex)"},
};

// Ids count within one interface: 1 is Open here but Count in ICertificates, and Count is 5 here.
inline constexpr MemberDescriptor kCertificateStoreMembers[] = {
    {1, "Open", MemberKind::Method, "void", kOpen,
     "Reads a PEM bundle, a directory of PEM files or a PKCS#12 file"},
    {2, "Close", MemberKind::Method, "void", {}, "Empties the store"},
    {3, "Path", MemberKind::PropertyGet, "BSTR", {}, "What was opened"},
    {4, "Certificates", MemberKind::PropertyGet, "ICertificates*", {},
     "The certificates of the store"},
    {5, "Count", MemberKind::PropertyGet, "long", {}, "How many certificates the store holds"},
};

}  // namespace certificate_store_descriptor

inline constexpr InterfaceDescriptor kICertificatesInterface = {
    "ICertificates", "{2BD10985-4CC7-4226-A4C6-F803B75C5F48}", InterfaceKind::Dual,
    "ICertificates Interface", certificate_store_descriptor::kCertificatesMembers};

inline constexpr InterfaceDescriptor kICertificateStoreInterface = {
    "ICertificateStore", "{E2DBA910-B7E0-465F-B5EE-BA119BB3BC59}", InterfaceKind::Dual,
    "ICertificateStore Interface", certificate_store_descriptor::kCertificateStoreMembers};

// The class points to ICertificateStore alone. ICertificates is tied to it just by the type text
// "ICertificates*" of the Certificates property, so renaming that interface means changing both
// strings.
inline constexpr ClassDescriptor kCertificateStoreClass = {
    "CertificateStore",
    "{93D50104-C927-11D3-912C-00105A17B608}",
    "Quor.CertificateStore",
    "Quor.CertificateStore.1",
    "CertificateStore Class",
    &kICertificateStoreInterface,
    nullptr,
    RegistrationKind::None,
};

}  // namespace quor
