#include "ui/served_pages.h"

#include "serve/page_server.h"

#include <QFile>
#include <QFileInfo>

namespace plotwise::ui {

ServedPages::ServedPages() = default;

ServedPages::~ServedPages()
{
    stop();
}

void ServedPages::stop()
{
    if (server_)
        server_->Stop();
    if (serving_.joinable())
        serving_.join();
    server_.reset();
    folder_.clear();
}

QUrl ServedPages::addressOf(const QString& path)
{
    const QFileInfo page(path);
    // A server that stopped on an error is started again.
    if (page.absolutePath() != folder_ || ended_) {
        stop();
        const std::string name = QFile::encodeName(page.fileName()).toStdString();
        server_ = std::make_unique<PageServer>(QFile::encodeName(page.absolutePath()).toStdString(),
                                               std::vector<std::string>{name}, 0);
        folder_ = page.absolutePath();
        ended_ = false;
        serving_ = std::thread([this] {
            server_->Run();
            ended_ = true;
        });
    }
    return QUrl::fromEncoded(
        QByteArray::fromStdString(server_->AddressOf(QFile::encodeName(page.fileName()).toStdString())));
}

} // namespace plotwise::ui
