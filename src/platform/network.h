#pragma once

class QNetworkAccessManager;

// The one network manager of the process, created on first use on the main thread.
namespace Network {
QNetworkAccessManager &manager();
}
