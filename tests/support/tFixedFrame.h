#pragma once
// Stands in for the connection chooser in tests and the benchmark: stores a fixed
// connection string, whatever the window asks.

#include "settings_ui/uWxCfgFrame.h"

#include <QDomElement>
#include <QString>

namespace vkrtest {

class TFixedFrame : public vkr::TfrWxCfg {
public:
    TFixedFrame(QWidget* owner, const QDomElement& node, QString cs)
        : TfrWxCfg(owner, node), cs_(std::move(cs)) {}
    void StoreTo(QDomElement node) override { node.setAttribute(QStringLiteral("connectionstring"), cs_); }

private:
    QString cs_;
};

} // namespace vkrtest
