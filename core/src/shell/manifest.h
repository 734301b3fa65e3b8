#pragma once
// The program's compiled-in identity, main window and content-security
// policy. Service hosts are settings of the build (see core/CMakeLists.txt).

#include <string>

namespace shell::manifest {

inline constexpr const char* kProductName = "Orlentic";
inline constexpr const char* kVersion = ORLENTIC_VERSION;
inline constexpr const char* kIdentifier = "com.zentavir.orlentic";
inline constexpr const char* kDescription = "Orlentic \u2014 softphone corporativo multiplataforma";
inline constexpr const char* kAuthors = "Zentavir";

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kFloatingWindowLabel = "floating-call";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 380;
inline constexpr int kWindowMinHeight = 560;

// The scheme the embedded assets are served from, and the brand logo's.
inline constexpr const char* kAppScheme = "orlentic";
inline constexpr const char* kAppOrigin = "orlentic://localhost";
inline constexpr const char* kEntryDocument = "orlentic://localhost/index.html";
inline constexpr const char* kBrandScheme = "brand";

inline constexpr const char* kDeepLinkSchemes[] = {"sip", "sips", "tel"};

// The policy sent with every embedded asset.
std::string content_security_policy();

// "linux", and the processor architecture the program was built for.
inline constexpr const char* kOs = "linux";
const char* build_arch();

}  // namespace shell::manifest
