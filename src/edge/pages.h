// The edge server's pages and files, kept as files beside this header (pages/) and
// embedded into the program when it is built (pages.S).
//
// Thread-safety: read-only data that lives for the whole process.
#pragma once

#include <string_view>

namespace zentrel::edge::pages {

// The self-checkout page; {{CompanyName}}, {{BranchName}} and {{LogoBlock}} are filled in.
std::string_view SelfCheckoutTemplate();
// The customer display page (no template values).
std::string_view DisplayPage();
// The QR encoder the display page draws its code with (no outside service).
std::string_view QRScript();
// The 128x128 display icon (PNG).
std::string_view DisplayIcon();

}  // namespace zentrel::edge::pages
