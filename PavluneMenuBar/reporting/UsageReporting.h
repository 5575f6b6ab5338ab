#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pavlune {

class UsageAnalyticsClient;

// What the reporting sink needs of the usage-analytics client; the client itself in a run, a
// recording one in tests.
class UsageReporting {
public:
    virtual ~UsageReporting() = default;
    virtual void recordEvent(const std::string& key, const std::map<std::string, std::string>& segmentation) = 0;
    virtual void setUserProperty(const std::string& name, const std::optional<std::string>& value) = 0;
    virtual void setCollectionEnabled(bool enabled) = 0;
    virtual void resetStoredData() = 0;
};

// The usage-analytics client behind that face, owned for the run.
class UsageAnalyticsReporting final : public UsageReporting {
public:
    explicit UsageAnalyticsReporting(std::unique_ptr<UsageAnalyticsClient> client);
    ~UsageAnalyticsReporting() override;
    void recordEvent(const std::string& key, const std::map<std::string, std::string>& segmentation) override;
    void setUserProperty(const std::string& name, const std::optional<std::string>& value) override;
    void setCollectionEnabled(bool enabled) override;
    void resetStoredData() override;

private:
    std::unique_ptr<UsageAnalyticsClient> client_;
};

}  // namespace pavlune
