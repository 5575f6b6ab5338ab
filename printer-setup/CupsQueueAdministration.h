#pragma once

#include "QueueAdministration.h"

namespace pavlune {

// /usr/sbin/lpadmin and the CUPS library's default connection (CUPS_SERVER chooses the scheduler).
class CupsQueueAdministration final : public QueueAdministration {
public:
    int runLpadmin(const std::vector<std::string>& arguments) override;
    Result setDeviceURI(std::string_view queueName, const std::string& deviceURI) override;
};

}  // namespace pavlune
