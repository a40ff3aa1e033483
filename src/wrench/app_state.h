#pragma once
// Placeholder until the wrench link lands: the state shared by the wrench
// commands (link lock with the remembered port, last detection, dongle cache).
namespace tl2 {
struct AppState {};
}  // namespace tl2
