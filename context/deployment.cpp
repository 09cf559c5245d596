// The deployment settings, fixed when the program is built.
#include "context/app_context.hpp"

namespace bm::context {

std::string_view service_origin() { return BM_SERVICE_ORIGIN; }
std::string_view update_endpoint() { return BM_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return BM_UPDATE_PUBKEY; }
std::string_view package_version() { return BM_PACKAGE_VERSION; }

}  // namespace bm::context
