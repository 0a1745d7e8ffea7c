// The cloud's side of the program's own update and of the sign-in page's links, installed on a
// running simulator:
//  - POST "/app/api/cloud/v1/appUpdate" {"version", "platform"}: data {} while no newer version
//    is offered (or the program already has it), else {"version", "downloadUrl", "fileName",
//    "fileSize", "notes"}; with `setFailure` the cloud answers that code instead;
//  - POST "/account/app/cloud/v1/signInLinks": data {"forgotPassword", "register", "terms",
//    "help", "site"}, addresses on the simulated cloud (the forgotten-password and new-account
//    pages carry a "redirect_uri" encoded twice, as the cloud's own pages do).
// The installer bytes themselves are served over HTTPS by a SimImageServer the test starts.
//
//   sim::SimImageServer images(cert, key); images.start();
//   sim::SimUpdateOffer offer(sim);
//   offer.offer("2.0.0", images, "/release/Orvalle-2.0.0.img", bytes);
#pragma once

#include "sim/SimFileServices.h"
#include "sim/Simulator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

class SimUpdateOffer {
  public:
    static constexpr const char* kUpdatePath = "/app/api/cloud/v1/appUpdate";
    static constexpr const char* kLinksPath = "/account/app/cloud/v1/signInLinks";

    explicit SimUpdateOffer(Simulator& sim);

    // Offers `version`, whose installer `bytes` the image server serves at `path`.
    void offer(const std::string& version, SimImageServer& images, const std::string& path,
               const std::string& bytes, const std::string& notes = "");
    // Answers every update question with `code` (0: back to the offer).
    void setFailure(int64_t code, const std::string& message);
    // The version the program said it has in its last question, "" before any.
    std::string askedVersion() const;

    // The link addresses the cloud hands out.
    json links() const;
    static json linksOf(const std::string& cloudBase);

  private:
    struct State {
        mutable std::mutex mutex;
        json offer = json::object();
        int64_t failure = 0;
        std::string failureText;
        std::string asked;
        std::string cloudBase;
    };
    std::shared_ptr<State> state_;
};

}  // namespace sim
