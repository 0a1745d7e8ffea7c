// Changing the account picture: the user picks a picture file on the main window, it is uploaded
// and its address is stored in the account profile.
#include "services/ZMFunctionTools.h"

#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/JsonFields.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMImage.h"
#include "services/ZMResultCodes.h"

namespace {

using json = nlohmann::ordered_json;

// Calls the caller's completion the first time only.
class Finish {
  public:
    explicit Finish(ZMFunctionTools::AccountHeaderCompletion block) : block_(std::move(block)) {}
    void operator()(int64_t code, const json& data, const std::string& message) {
        if (done_) return;
        done_ = true;
        if (block_) block_(code, data, message);
    }

  private:
    ZMFunctionTools::AccountHeaderCompletion block_;
    bool done_ = false;
};

// The local text of a program-made code, else what the server said.
std::string failureText(const ZMResponseInfo& info) {
    if (auto text = ZMFunctionTools::errMsgFromMyRequestErrorCode(info.responseCode)) return *text;
    return info.responseMessage.value_or("");
}

void storeAvatar(const ZMResponseInfo& upload, const std::shared_ptr<Finish>& finish) {
    if (upload.responseCode != 0) {
        (*finish)(upload.responseCode, json::object(), failureText(upload));
        return;
    }
    std::optional<std::string> avatar;
    if (const json* data = upload.jsonData(); data && data->is_object()) {
        avatar = json_fields::text(*data, "avatar");
    }
    ZMDeviceManager::shareDeviceManager().upDateDeviceAccountInfoWithNickName(
        std::nullopt, avatar, [finish, avatar](const ZMResponseInfo& update) {
            if (update.responseCode != 0) {
                (*finish)(update.responseCode, json::object(), failureText(update));
                return;
            }
            (*finish)(0, avatar ? json{{"path", *avatar}} : json::object(), "");
        });
}

}  // namespace

const std::vector<std::string>& ZMFunctionTools::accountHeaderContentTypes() {
    // PNG, JPEG, WebP, TIFF, SVG, BMP and camera raw pictures.
    static const std::vector<std::string> types = {"image/png",    "image/jpeg",    "image/webp",
                                                   "image/tiff",   "image/svg+xml", "image/bmp",
                                                   "image/x-dcraw"};
    return types;
}

void ZMFunctionTools::changeAccountHeaderWithComplateBlock(AccountHeaderCompletion complateBlock) {
    auto finish = std::make_shared<Finish>(std::move(complateBlock));
    auto openPanel = liveness_.guard([this, finish] {
        auto shell = shellServices();
        if (!shell) {
            // No shell, no window to pick on: as if the user cancelled.
            (*finish)(result_code::kCancelled, json::object(),
                      localizedStringFromKeyString("file_operate_cancel"));
            return;
        }
        ShellServices::OpenPanelOptions options;
        options.directory = folders::home();
        options.allowsMultipleSelection = false;
        options.canChooseFiles = true;
        options.canChooseDirectories = false;
        options.canCreateDirectories = false;
        options.allowedContentTypes = accountHeaderContentTypes();
        options.title = localizedStringFromKeyString("chooser_account_picture_title");
        options.prompt = localizedStringFromKeyString("upload_select_all");
        shell->runOpenPanel(
            shell->mainWindow(), options,
            liveness_.guard([this, finish](const std::optional<std::vector<std::string>>& paths) {
                if (!paths) {
                    (*finish)(result_code::kCancelled, json::object(),
                              localizedStringFromKeyString("file_operate_cancel"));
                    return;
                }
                if (paths->size() != 1 || paths->front().empty()) {
                    (*finish)(result_code::kNothingSelected, json::object(),
                              localizedStringFromKeyString("file_selected_cannot_empty"));
                    return;
                }
                // Reading, decoding and re-encoding a picture of up to 64 MiB is slow: it runs
                // off the main thread, and every outcome comes back to it.
                // The picture is read without `this`; its failure comes back to the main
                // thread, and to this object only while it lives.
                Liveness::Token alive = liveness_.token();
                dispatch::background([this, alive, finish, path = paths->front()] {
                    auto image = ZMImage::imageWithContentsOfFile(path);
                    if (!image) {
                        dispatch::main([this, alive, finish] {
                            if (alive.expired()) return;
                            (*finish)(result_code::kNotAPicture, json::object(),
                                      localizedStringFromKeyString("file_image_decode_error"));
                        });
                        return;
                    }
                    ZMDeviceManager::shareDeviceManager().upDateDeviceAccountIconWithIcon(
                        &*image, [finish](const ZMResponseInfo& upload) {
                            dispatch::main([finish, upload] { storeAvatar(upload, finish); });
                        });
                });
            }));
    });
    if (dispatch::isMainThread()) {
        openPanel();
    } else {
        dispatch::main(std::move(openPanel));
    }
}
