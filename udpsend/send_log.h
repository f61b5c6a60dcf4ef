// The file sender's own log file: "log_" + local start time + ".log", one line
// per event, "<local time> : <text>", flushed after every line. Used on the
// sender's thread only; every call is a no-op while the file is not open.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>
#include <fstream>
#include <string>

namespace UdpSend {

class TSendLog {
 public:
  // Creates (replacing) the log file in folder, named after the local time now.
  // *path receives the path tried. Returns false when the file cannot be opened.
  bool Open(const std::string& folder, std::string* path);
  bool IsOpen() const { return out_.is_open(); }
  void Write(const std::string& text);
  void Close();

  // "log_2016-Sep-20_14-03-07.log" for 2016-09-20 14:03:07.
  static std::string FileName(const boost::posix_time::ptime& at);
  // "2016-Sep-20 14:03:07", with ".000123" when the microseconds are not 0.
  static std::string LineStamp(const boost::posix_time::ptime& at);

 private:
  std::ofstream out_;
};

}  // namespace UdpSend
