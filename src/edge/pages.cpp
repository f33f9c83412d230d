/*
 * Exposes the embedded self-checkout page, display page, QR script and icon as string views, each
 * bounded by a pair of begin and end symbols linked into the program. The views point straight at
 * that data, which lives for the whole process, so they copy nothing and never go stale.
 */
#include "edge/pages.h"

extern "C" {
#pragma GCC visibility push(hidden)
extern const char zentrel_edge_self_checkout_begin[], zentrel_edge_self_checkout_end[];
extern const char zentrel_edge_display_begin[], zentrel_edge_display_end[];
extern const char zentrel_edge_qr_begin[], zentrel_edge_qr_end[];
extern const char zentrel_edge_icon_begin[], zentrel_edge_icon_end[];
#pragma GCC visibility pop
}

namespace zentrel::edge::pages {

namespace {
// The view's length is the distance between the two markers, so the end marker must not come
// before the begin marker.
std::string_view span(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<size_t>(end - begin));
}
}  // namespace

std::string_view SelfCheckoutTemplate() {
  return span(zentrel_edge_self_checkout_begin, zentrel_edge_self_checkout_end);
}
std::string_view DisplayPage() { return span(zentrel_edge_display_begin, zentrel_edge_display_end); }
std::string_view QRScript() { return span(zentrel_edge_qr_begin, zentrel_edge_qr_end); }
std::string_view DisplayIcon() { return span(zentrel_edge_icon_begin, zentrel_edge_icon_end); }

}  // namespace zentrel::edge::pages
