// The signed-in cloud account.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

class ZMCloudAccountModel {
  public:
    ZMCloudAccountModel() = default;
    // Filled from the login dictionary; missing members leave their fields empty.
    static ZMCloudAccountModel initWithDicInfo(const nlohmann::ordered_json& dict);

    std::string areaCode;        // "area"
    std::string email;           // "email"
    std::string phoneNumber;     // "phone"
    std::string userId;          // "userId"
    std::string nickName;        // "nickName"
    std::string userHeaderPath;  // "userImage"
};
