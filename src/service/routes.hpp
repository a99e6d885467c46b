#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/router.hpp"

namespace kovi {

// The program's route table.
Router mux();

// web/index.html, compiled in byte for byte (cmake/embed.cmake).
extern const std::string_view pageHTML;

// An inline <script> or <style> body of a page, as the browser hashes it.
struct InlineBlock {
  enum class Kind { script, style };
  Kind kind;
  std::string_view text;
};
// Every inline script (one without src) and style element of `html`, in order.
// Comments are skipped.
std::vector<InlineBlock> inlineBlocks(std::string_view html);
// The CSP source expression 'sha256-<base64>' of one inline body, over its
// text as the HTML parser hands it over (CR LF and lone CR read as LF).
std::string cspHash(std::string_view text);
// An explicit ws:// source for the page's own socket, taken from the Host
// header: only "<IPv4 literal>:<port>" or "localhost:<port>"; nothing else.
std::optional<std::string> socketSource(std::string_view host);
// The Content-Security-Policy of `html` served under Host `host`.
std::string pagePolicy(std::string_view html, std::string_view host);

}  // namespace kovi
