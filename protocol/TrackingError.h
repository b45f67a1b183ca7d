#pragma once

#include <QString>

#include <exception>

// A check that cannot go on. The message is shown to the user as it stands,
// so it is written in Russian and never carries a secret.
class TrackingError final : public std::exception
{
public:
    explicit TrackingError(QString message) : m_message(std::move(message)) {}

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return "tracking check failed"; }

private:
    QString m_message;
};
