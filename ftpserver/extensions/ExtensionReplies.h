// The control-connection answers of the extension module: FEAT, OPTS, MDTM, MFMT, MLST,
// SITE CHMOD and the MLSD listing, each from the command's argument and the session's
// root and current path, into a status and reply text.
//
// Free functions; the server's thread (they touch the file system beneath the root).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quor {
class BeneathRoot;
}

namespace quor::ftpext {

struct Answer {
  int32_t status = 0;
  std::string text;
};

// What FEAT lists: TLS lines when the server's Authentication protects a control
// connection (implicit or explicit), REST STREAM when restarts are allowed; the MLST line
// marks the session's selected facts.
Answer FeatAnswer(int32_t authentication, bool restartAllowed, unsigned selectedFacts);
// OPTS: "UTF8 [ON]" and "MLST facts" (which sets *selectedFacts).
Answer OptsAnswer(const std::string& argument, unsigned* selectedFacts);

Answer MdtmAnswer(const BeneathRoot& root, const std::string& path, const std::string& currentPath);
Answer MfmtAnswer(const BeneathRoot& root, const std::string& argument,
                  const std::string& currentPath);
Answer MlstAnswer(const BeneathRoot& root, const std::string& path, const std::string& currentPath,
                  unsigned facts);
// SITE's argument "CHMOD mode path"; none (status 0) when it is another SITE command.
Answer SiteChmodAnswer(const BeneathRoot& root, const std::string& argument,
                       const std::string& currentPath, bool readOnlyModes);

// STAT path: the listing as the inner lines of a 213 reply, between a line naming the
// path and "End of status." (every line carries the status, so no listed name can end
// the reply early).
Answer StatusOfPathAnswer(const std::string& path, const std::string& listing);

}  // namespace quor::ftpext
