// The demo device's files, made when the simulator starts so that every road of the program can
// be tried on them: the signed-in user's own space (where drops and uploads go) with pictures, a
// short video, music and documents in folders of their own, and a public space beside it. Every
// file is generated, real (each opens in the application for its kind) and small.
//
//   sim::SimDemoFiles::populate(root);   // root/mnt/home/Pictures/..., root/mnt/public/...
#pragma once

#include <string>
#include <vector>

namespace sim {

class SimDemoFiles {
  public:
    // The user's own space and the public space, as the device's space list names them.
    static constexpr const char* kUserSpace = "/mnt/home";
    static constexpr const char* kPublicSpace = "/mnt/public";

    // Writes the demo tree under `root`; false when a folder or file could not be made.
    static bool populate(const std::string& root);

    // The device paths of the files populate() writes, in order.
    static std::vector<std::string> files();

    // The generators, one per kind of file (each false when the file could not be written).
    static bool writePicture(const std::string& path, int width, int height, int scene);
    static bool writeVideo(const std::string& path, int width, int height, int frames);
    static bool writeMusic(const std::string& path);
    static bool writePdf(const std::string& path, const std::vector<std::string>& lines);
};

}  // namespace sim
