#pragma once

#include <QString>

#include <exception>

// Base of every error the system throws. Callers show `localizedDescription()` to the user.
class AppError : public std::exception
{
public:
    explicit AppError(QString description);
    ~AppError() override;

    virtual QString localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};
