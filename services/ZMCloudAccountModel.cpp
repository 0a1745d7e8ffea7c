/*
 * Builds an account record from a login dictionary by reading six text members under the
 * dictionary's own key names, several of which differ from the field names.
 */
#include "services/ZMCloudAccountModel.h"

#include "platform/JsonFields.h"

ZMCloudAccountModel ZMCloudAccountModel::initWithDicInfo(const nlohmann::ordered_json& dict) {
    using json_fields::textOr;
    ZMCloudAccountModel model;
    model.areaCode = textOr(dict, "area");
    model.email = textOr(dict, "email");
    model.phoneNumber = textOr(dict, "phone");
    model.userId = textOr(dict, "userId");
    model.nickName = textOr(dict, "nickName");
    model.userHeaderPath = textOr(dict, "userImage");
    return model;
}
