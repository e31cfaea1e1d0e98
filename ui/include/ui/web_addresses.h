// Every web address the application opens, kept in one place.
#pragma once

namespace ui {

// The product web site's root address; the help page is this address with the query "?a=help".
inline constexpr const char* kWebSite = "https://norvale.example.org/";
inline constexpr const char* kHelpQuery = "?a=help";

// Graphics driver download pages shown on the no-device panel.
inline constexpr const char* kAmdDriverPage = "https://www.amd.com/en/support/download/drivers.html";
inline constexpr const char* kIntelDriverPage =
    "https://www.intel.com/content/www/us/en/download-center/home.html";
inline constexpr const char* kNvidiaDriverPage = "https://www.nvidia.com/en-us/drivers/";

}  // namespace ui
