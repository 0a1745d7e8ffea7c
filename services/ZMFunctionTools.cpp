/*
 * Answers questions about the program and the computer, and guards a few values shared between
 * threads. The shell and a replacement keychain sit in process-wide slots, while the space list,
 * page path and drop result belong to an instance and are copied in and out under its mutex. The
 * computer identity is read from the keychain and created when absent; the asynchronous entry
 * point tries the remembered value first and otherwise does that work in the background,
 * delivering through the main dispatcher.
 */
#include "services/ZMFunctionTools.h"

#include "platform/AppIdentity.h"
#include "platform/Dispatch.h"
#include "platform/HostInterface.h"
#include "platform/Keychain.h"
#include "platform/SharedSlot.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMSDKTools.h"

#include <mutex>
#include <utility>

namespace {

SharedSlot<ShellServices>& shellSlot() {
    static SharedSlot<ShellServices> shell;
    return shell;
}

SharedSlot<Keychain>& keychainOverride() {
    static SharedSlot<Keychain> keychain;
    return keychain;
}

// The program's keychain: the Secret Service, else a file in the application data folder.
std::shared_ptr<Keychain> keychain() {
    // The override is looked up on every call, so setting or clearing it takes effect at the next
    // one; the program's own keychain is built once, the first time no override is set.
    if (auto chosen = keychainOverride().get()) return chosen;
    static std::shared_ptr<Keychain> program = std::make_shared<Keychain>(
        Keychain::Options{ZMSDKTools::ourAppDataArea() + "/Orvalle.keychain", true, 5.0});
    return program;
}

std::optional<std::string> computerIdentity() {
    // One caller at a time, so two first calls cannot make two identities.
    static std::mutex identityMutex;
    std::lock_guard<std::mutex> lock(identityMutex);
    auto store = keychain();
    const std::string service = ZMFunctionTools::kComputerIdentityService;
    const std::string account = ZMFunctionTools::kComputerIdentityAccount;
    auto identity = store->passwordForService(service, account);
    // An empty stored password counts as missing and is replaced by a new identity.
    if (identity && !identity->empty()) return identity;
    if (!store->setPassword(ZMSDKTools::uuid(), service, account)) return std::nullopt;
    // Read back instead of returning the generated UUID, so the caller gets what the store really
    // holds; a failed or empty read gives none.
    identity = store->passwordForService(service, account);
    if (identity && identity->empty()) return std::nullopt;
    return identity;
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared instance

ZMFunctionTools& ZMFunctionTools::shareFunctionTools() {
    // Never destroyed: background work may still use it while the process exits.
    static ZMFunctionTools* instance = new ZMFunctionTools();
    return *instance;
}

ZMFunctionTools::ZMFunctionTools() = default;

std::shared_ptr<ShellServices> ZMFunctionTools::shellServices() {
    return shellSlot().get();
}

void ZMFunctionTools::setShellServices(std::shared_ptr<ShellServices> shell) {
    shellSlot().set(std::move(shell));
}

// ---------------------------------------------------------------------------
// The program and the computer

std::string ZMFunctionTools::appInfoWithType(uint64_t type) {
    switch (type) {
        case 0:
            return app_identity::kApplicationName;
        case 1:
            return app_identity::kVersion;
        case 2:
            return app_identity::kVersion;
        case 3:
            // "zh-Hans-CN" becomes "zh"; a shorter tag is returned whole, since substr clamps the
            // length.
            return currentLanguage().substr(0, 2);
        default:
            return {};
    }
}

std::optional<std::string> ZMFunctionTools::computerInfoWithType(uint64_t type) {
    switch (type) {
        case 0: {
            auto name = host_interface::primaryInterfaceName();
            if (!name) return std::nullopt;
            return host_interface::hardwareAddress(*name);
        }
        case 1:
            return ZMSDKTools::uuid();
        case 2: {
            auto name = host_interface::primaryInterfaceName();
            std::optional<std::string> address;
            if (name) address = host_interface::ipv4Address(*name);
            // Covers both a missing primary interface and one without an IPv4 address, so this
            // type always has a value, unlike type 0.
            return address.value_or("127.0.0.1");
        }
        case 3:
            return computerIdentity();
        default:
            return std::string();
    }
}

void ZMFunctionTools::acquireComputerIdentity(
    std::function<void(const std::optional<std::string>&)> completion) {
    auto known = keychain()->rememberedPassword(kComputerIdentityService, kComputerIdentityAccount);
    if (known && !known->empty()) {
        // Even a remembered identity is delivered through dispatch::main, the same route the
        // background read uses.
        dispatch::main([completion = std::move(completion), known] { completion(known); });
        return;
    }
    // Reading (and on first need making) the identity may wait for the Secret Service: never on
    // the main thread.
    dispatch::background([completion = std::move(completion)] {
        auto identity = computerIdentity();
        // The completion is copied here, not moved: captures of a non-mutable lambda are const.
        dispatch::main([completion, identity] { completion(identity); });
    });
}

void ZMFunctionTools::setKeychainForTesting(std::shared_ptr<Keychain> keychain) {
    // An identity lookup already running keeps its own reference to the keychain it started with;
    // only later lookups see the new one.
    keychainOverride().set(std::move(keychain));
}

// ---------------------------------------------------------------------------
// Members

ZMFunctionTools::json ZMFunctionTools::spaceListArray() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spaceListArray_;
}

void ZMFunctionTools::setSpaceListArray(const json& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Anything but an array is stored as an empty array, so readers can iterate the result without
    // checking its type.
    spaceListArray_ = list.is_array() ? list : json::array();
}

std::optional<std::string> ZMFunctionTools::currentWebShowPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentWebShowPath_;
}

void ZMFunctionTools::setCurrentWebShowPath(const std::optional<std::string>& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    currentWebShowPath_ = path;
}

std::optional<ZMFunctionTools::json> ZMFunctionTools::dragResourceInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dragResourceInfo_;
}

void ZMFunctionTools::setDragResourceInfo(const std::optional<json>& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    dragResourceInfo_ = info;
}

std::optional<ZMFunctionTools::json> ZMFunctionTools::takeDragResourceInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading and clearing under one lock means that of two concurrent callers only one gets the
    // drop; dragResourceInfo() followed by a separate clear could hand it out twice or lose a
    // newer one.
    return std::exchange(dragResourceInfo_, std::nullopt);
}
