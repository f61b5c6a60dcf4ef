#include "udpsend/send_log.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ferro/utf8_path.h"

namespace UdpSend {

namespace pt = boost::posix_time;

std::string TSendLog::FileName(const pt::ptime& at) {
  // Whole seconds only; the name must not carry a fraction or a ':'.
  std::string stamp = pt::to_simple_string(pt::ptime(at.date(), pt::seconds(at.time_of_day().total_seconds())));
  const size_t space = stamp.find(' ');
  if (space != std::string::npos) stamp[space] = '_';
  // Each pass replaces the first colon left: 14:03:07 becomes 14-03:07, then 14-03-07.
  for (int i = 0; i < 2; ++i) {
    const size_t colon = stamp.find(':');
    if (colon != std::string::npos) stamp[colon] = '-';
  }
  return "log_" + stamp + ".log";
}

std::string TSendLog::LineStamp(const pt::ptime& at) {
  // to_simple_string leaves the fraction out when it is zero.
  return pt::to_simple_string(at);
}

bool TSendLog::Open(const std::string& folder, std::string* path) {
  const std::filesystem::path file = ferro::Utf8Path(folder) / FileName(pt::second_clock::local_time());
  *path = file.u8string();
  out_.open(file, std::ios::out | std::ios::trunc);
  return out_.is_open();
}

void TSendLog::Write(const std::string& text) {
  if (!out_.is_open()) return;
  out_ << LineStamp(pt::microsec_clock::local_time()) << " : " << text << '\n';
  out_.flush();
}

void TSendLog::Close() {
  // UdpSender closes after its run and again in its destructor; closing an unopened stream would
  // set its failbit.
  if (out_.is_open()) out_.close();
}

}  // namespace UdpSend
