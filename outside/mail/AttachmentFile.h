// Writing an attachment into the host's attachment directory, and nowhere else.
//
// The name a message gives its attachment is the sender's: it may hold "../", an absolute
// path, or a leading dot that would hide or replace a dot file. PlainFileName keeps only
// a plain name (no '/', no '\', no "..", no leading dot, no control bytes, at most 200
// bytes); WriteAttachment creates the file beneath the directory without following links
// and never replaces an existing file: a clash gets "-1", "-2", ... before the extension.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/HResult.h"

namespace quor::mail {

std::string PlainFileName(std::string_view suggested);

// directory uses '/' or '\' separators. On success *path is the file written.
HResult WriteAttachment(const std::string& directory, std::string_view suggestedName,
                        std::span<const uint8_t> bytes, std::string* path);

}  // namespace quor::mail
