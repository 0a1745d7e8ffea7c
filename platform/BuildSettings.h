// Settings of the build: server bases, application id and key, signature parameters and the
// "ssig" values. Read once from settings files, over built-in defaults that point at no real host.
//
// These values are secrets or configuration: nothing here is ever written to a log.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct BuildSettings {
    std::string cloudApiBaseProduction = "https://api.orvalle.invalid";
    std::string cloudApiBaseTest = "https://api-test.orvalle.invalid";
    std::string cloudImageBaseProduction = "https://img.orvalle.invalid/public";
    std::string cloudImageBaseTest = "https://img-test.orvalle.invalid/public";
    std::string appId = "orvalledesktop1";
    std::string appKey = "5f0c8e2a9d3b47c1a6e4f8b2d7c9e013";
    std::string signaturePrefix = "orvsig";
    int signatureModulus = 37;
    std::string ssigDetail = "dtl01";
    std::string ssigFilePath = "fpv01";
    // Host that the tunnel relays device ports to when a tunnel start names no domain of its own;
    // empty means none (no tunnel can open).
    std::string tunnelRelayHost;
    // The sign-in address of an outside storage service: a page's new-window request whose
    // address contains it opens in the default browser. Empty: none does.
    std::string externalSignInAddress;
    // Where the local-network discovery probe is sent, each "host:port" with an IPv4 address.
    std::vector<std::string> lanProbeTargets = {"255.255.255.255:38611"};

    // The settings in force: /etc/orvalle/settings.json, then
    // $XDG_CONFIG_HOME/Orvalle/settings.json, then the file named by ORVALLE_SETTINGS, each
    // overriding the members it names. Loaded on first use.
    static const BuildSettings& shared();
    // Tests point the program at the simulator (whose ports are known only once it runs).
    // Call before any other thread reads the settings.
    static void replaceSharedForTesting(const BuildSettings& settings);

    // Defaults overridden, in order, by the members of each readable JSON object file.
    static BuildSettings loadFrom(const std::vector<std::string>& files);
    // Overrides the members that `object` names; members of the wrong type are ignored.
    void apply(const nlohmann::json& object);
};
