// Which of GStreamer's pieces this laptop has, looked up once.
#include <mutex>
#include <string>

#include "video/gst_libraries.hpp"
#include "video/video.hpp"

namespace kovi::video {
namespace {

struct Needed {
  const char* element;
  const char* package;
};

// In the order an install line names them.
constexpr Needed needed[] = {
    {"appsrc", "gstreamer1.0-plugins-base"},       {"rtph264pay", "gstreamer1.0-plugins-good"},
    {"rtpvp8pay", "gstreamer1.0-plugins-good"},    {"webrtcbin", "gstreamer1.0-plugins-bad"},
    {"dtlssrtpenc", "gstreamer1.0-plugins-bad"},   {"srtpenc", "gstreamer1.0-plugins-bad"},
    {"nicesrc", "gstreamer1.0-nice"},              {"nicesink", "gstreamer1.0-nice"},
};
// H.264 first: every phone decodes it in hardware.
constexpr Needed encoders[] = {
    {"x264enc", "gstreamer1.0-plugins-ugly"},
    {"openh264enc", "gstreamer1.0-plugins-bad"},
    {"vp8enc", "gstreamer1.0-plugins-good"},
};

bool hasElement(const char* name) {
  GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), name);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

Support probe() {
  // Without GStreamer's libraries, the packages that bring them and the
  // plugins are the one thing to say; which .so is absent helps nobody here.
  if (!librariesProblem<Glib, Gobject, Gst, GstSdp, GstWebrtc>().empty())
    return {{}, "install gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad "
                "gstreamer1.0-plugins-ugly gstreamer1.0-nice"};
  GError* err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    std::string why = err && err->message ? err->message : "GStreamer did not start";
    if (err) g_error_free(err);
    return {{}, why};
  }
  std::string missing = missingPackages(hasElement);
  if (!missing.empty()) return {{}, "install " + missing};
  for (const auto& e : encoders)
    if (hasElement(e.element)) return {e.element, {}};
  return {{}, "no encoder"};  // missingPackages named one
}

}  // namespace

std::string missingPackages(const std::function<bool(const char*)>& has) {
  std::string out;
  auto add = [&](const char* package) {
    if (out.find(package) != std::string::npos) return;
    if (!out.empty()) out += ' ';
    out += package;
  };
  for (const auto& n : needed)
    if (!has(n.element)) add(n.package);
  bool encoder = false;
  for (const auto& e : encoders) encoder = encoder || has(e.element);
  if (!encoder) add(encoders[0].package);
  return out;
}

const Support& support() {
  static const Support* s = new Support(probe());  // kept: streams may run at exit
  return *s;
}

std::string bannerLine() {
  const Support& s = support();
  if (!s.ok()) return "video: not available (" + s.problem + ")";
  const char* codec = s.encoder == "vp8enc" ? "VP8" : "H.264";
  return std::string("video: ") + codec + " (" + s.encoder + ") through WebRTC";
}

}  // namespace kovi::video
