#pragma once
// The system's one exception hierarchy. Every error the system raises is an
// Exception carrying the user-facing message; handlers that show errors to the
// user (message boxes, vkrscan's stderr) print Message() unchanged.
//
//   Exception
//     EConvertError      text that is not a number or boolean: "'%s' is not a valid integer value"
//     ERangeError        a value outside its range: "Range check error"
//     EInvalidOperation  an operation not allowed in the object's state
//     EXmlError          a settings description element or attribute missing or unreadable
//     EOSError           a system call failed (message includes the system's reason)

#include <QString>
#include <exception>
#include <string>

namespace vkr {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : msg_(std::move(message)), utf8_(msg_.toStdString()) {}
    const QString& Message() const { return msg_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString msg_;
    std::string utf8_;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class ERangeError : public Exception {
public:
    ERangeError() : Exception(QStringLiteral("Range check error")) {}
    using Exception::Exception;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class EXmlError : public Exception {
public:
    using Exception::Exception;
};

class EOSError : public Exception {
public:
    using Exception::Exception;
    // Message "<what>: <strerror(err)>" with err kept for callers.
    EOSError(const QString& what, int err);
    int ErrorCode() const { return err_; }

private:
    int err_ = 0;
};

} // namespace vkr
