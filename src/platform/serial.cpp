/*
 * Turns failed opens, and the paths behind device names, into sentences for the user.
 * describeOpenFailure picks the wording by the kind of error, leaving the holder and the
 * permission advice to two local helpers. Paths that may belong to gpsd go through
 * describeDevicePath first, so that the user reads a host and port rather than a URL.
 */
#include "platform/serial.h"

#include <cstring>

namespace veltrana::platform {

namespace {

std::string holderText(const OpenFailure& failure) {
  // The PID alone decides whether the holder counts as known; a program name without one is not
  // shown.
  if (failure.holderPid <= 0) return "another program";
  std::string text = "PID " + std::to_string(failure.holderPid);
  if (!failure.holderProgram.empty()) text += " (" + failure.holderProgram + ")";
  return text;
}

std::string permissionText(const OpenFailure& failure) {
  std::string text = "permission denied on " + failure.path;
  // Joining a group is suggested only when it has a name and is not root, whose membership would
  // open far more than this device.
  if (failure.group.empty() || failure.group == "root") {
    return text + " (only its owner or root may open it)";
  }
  return text + " (it belongs to group " + failure.group + "; join it with: sudo usermod -aG " +
         failure.group + " $USER, then log in again)";
}

}  // namespace

std::string describeOpenFailure(const OpenFailure& failure) {
  switch (failure.error) {
    case OpenError::None:
      return "opens";
    case OpenError::UnknownName:
      return "no device is known by this name";
    case OpenError::Missing:
      return failure.path + " is missing (unplugged?)";
    case OpenError::PermissionDenied:
      return permissionText(failure);
    case OpenError::InUse:
      return "in use by " + holderText(failure);
    case OpenError::Locked:
      return "locked by " + holderText(failure) + " (" + failure.lockFile + ")";
    case OpenError::Exclusive:
      return failure.path + " is held in exclusive mode by another program";
    case OpenError::NotATerminal:
      return failure.path + " is not a serial line";
    case OpenError::NotResolved:
      return describeDevicePath(failure.path) +
             ": the host name does not resolve (check its spelling and the network)";
    case OpenError::Refused:
      return describeDevicePath(failure.path) +
             " refused the connection (no gpsd listens there; a gpsd serving other machines "
             "must be started with -G)";
    case OpenError::TimedOut:
      return describeDevicePath(failure.path) +
             " did not answer in time (the host is down or a firewall drops the connection)";
    case OpenError::Closed:
      return describeDevicePath(failure.path) + " closed the connection before greeting";
    case OpenError::NotGpsd:
      return describeDevicePath(failure.path) +
             " answered, but not as gpsd does (no VERSION line): check the port";
    case OpenError::Failed:
      break;
  }
  // Failed ends here, as would a value outside the enumerators, since the switch has no default. A
  // set reason wins over code, which may then be no errno and would get an unrelated sentence from
  // strerror.
  const std::string reason = failure.reason.empty() ? std::strerror(failure.code) : failure.reason;
  return "cannot open " + describeDevicePath(failure.path) + ": " + reason;
}

PortOutcome PortOutcome::ofErrno(int code) {
  return failure(PortError::Failed, std::strerror(code), code);
}

std::string describeDevicePath(std::string_view path) {
  constexpr std::string_view kGpsdScheme = "gpsd://";
  if (path.starts_with(kGpsdScheme))
    return "gpsd at " + std::string(path.substr(kGpsdScheme.size()));
  return std::string(path);
}

}  // namespace veltrana::platform
