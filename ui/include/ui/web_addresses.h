// Every web address the application opens, kept in one place. (There is no product web site: Help,
// Website and the About window open the user guide that ships with the application.)
#pragma once

namespace ui {

// Graphics driver download pages shown on the no-device panel.
inline constexpr const char* kAmdDriverPage = "https://www.amd.com/en/support/download/drivers.html";
inline constexpr const char* kIntelDriverPage =
    "https://www.intel.com/content/www/us/en/download-center/home.html";
inline constexpr const char* kNvidiaDriverPage = "https://www.nvidia.com/en-us/drivers/";

}  // namespace ui
