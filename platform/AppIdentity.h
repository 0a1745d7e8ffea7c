// The program's own names: its application id (desktop file, autostart entry, GTK application),
// its display name and its version.
#pragma once

namespace app_identity {

inline constexpr const char* kApplicationId = "com.orvalle.desktop";
inline constexpr const char* kApplicationName = "Orvalle";
inline constexpr const char* kVersion = ORVALLE_VERSION;

}  // namespace app_identity
