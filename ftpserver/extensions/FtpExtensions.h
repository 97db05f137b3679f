// The FTP that today's clients expect beyond the server's documented command set, as a
// module that any host attaches to its SecureFtpServer with one call. It answers only
// through the server's host events, as any host could:
//
// - LIST and NLST (the List and NameList events): a directory lists its contents, leading
//   '-' words are ls options (-a dot files with "." and "..", -A without them, -l long
//   lines, the default of LIST; -R recurses, bounded, see Listings.h; other letters are
//   ignored), modes and link counts are the files' own, times are UTC.
// - The Command event: FEAT in RFC 2389 form, OPTS UTF8 and OPTS MLST, MDTM, MFMT, MLST
//   and MLSD (RFC 3659), and PBSZ and PROT where no host answered them before (PROT on
//   a control connection still in the clear: 503, RFC 4217).
// - The Site event: SITE CHMOD (permission bits only), or 550 with readOnlyModes.
// - The Status event: STAT with a path lists it as the inner lines of a 213 reply.
//
// Every path is resolved beneath the session's root as the engine resolves it: nothing
// outside the root is read or changed, and links that lead out name nothing.
//
// Attaching sets four server settings the module needs: OPTS reaches the Command event
// with its argument before login, Command replies may carry RFC 959 free-form inner
// lines, the engine answers EPSV and EPRT (RFC 2428), which FEAT announces, and RNTO
// replaces an existing file as rename(2) does (SecureFtpServer.h). Attach it before a host sink that should have the last word
// on the same events (a host that refuses unprotected transfers sees the module's MLSD
// and listings and may still refuse them).
//
// Threading: the server's thread, like every event. The sink holds no reference to the
// server (the server holds the sink); it must not outlive the server's events.
#pragma once

#include <cstdint>

#include "ftpserver/control/FtpExport.h"
#include "ftpserver/control/SecureFtpServer.h"
#include "platform/HResult.h"

namespace quor {

struct FtpExtensionOptions {
  // SITE CHMOD refused with 550: the host keeps the modes its files have.
  bool readOnlyModes = false;
};

// Connects the module to server's events; *cookie (when given) is what Unadvise takes to
// detach it. Returns Advise's result.
QUOR_FTP_API HResult AttachFtpExtensions(SecureFtpServer& server,
                                         const FtpExtensionOptions& options = {},
                                         uint32_t* cookie = nullptr);

}  // namespace quor
