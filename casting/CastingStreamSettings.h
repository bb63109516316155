// Where a cast is published and with which stream credentials.
//
// The publishing base comes from the service configuration
// (MOVARI_STREAMING_URL, default "rtsp://127.0.0.1:1935/live/"); the stream
// user and password from MOVARI_STREAM_USER and MOVARI_STREAM_PASSWORD, whose
// defaults are the streaming server's standard pair. The credentials only
// ever travel inside the address handed to the muxer: every text that is
// logged or shown passes through redactedAddress() first.
#pragma once

#include <string>

namespace vx {

struct CastingStreamSettings {
  std::string baseURL;  // "rtsp://host:port/live/" (the stream id follows)
  std::string user;
  std::string password;

  // The settings the environment describes (see the header comment).
  static CastingStreamSettings fromEnvironment();

  // The publishing address of one stream: the base with the credentials put
  // in front of the host ("rtsp://user:password@host:port/live/<id>"). The
  // user and password are percent-encoded where they hold characters an
  // address reserves; the stream id is appended as it is (it is Base64 text
  // of our own making, see QVCastrel).
  std::string streamAddress(const std::string& streamID) const;
};

// The text with the user information of every address in it removed
// ("rtsp://u:p@host/x" -> "rtsp://host/x"). For log lines and messages.
std::string redactedAddress(const std::string& text);

}  // namespace vx
