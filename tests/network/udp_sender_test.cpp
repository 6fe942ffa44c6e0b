// TUdpSender: each message is one datagram, whole, at the address given; one
// too long for a datagram is dropped, never cut.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "io_wait.h"
#include "network/udp_sender.h"

namespace {

// Records what the sender was told to have sent and dropped.
class TDatagramRecord final : public TUdpSenderObserver {
 public:
  void DatagramSent(const std::string& Text) override { Sent.push_back(Text); }
  void DatagramDropped(const std::string& Text, const std::string& Reason) override {
    Dropped.push_back(Text);
    EXPECT_FALSE(Reason.empty());
  }
  std::vector<std::string> Sent;
  std::vector<std::string> Dropped;
};

// The work guard keeps Io from running out of work between the receive handlers.
class UdpSenderToHost : public testing::TestWithParam<const char*> {
 protected:
  asio::io_context Io;
  asio::executor_work_guard<asio::io_context::executor_type> Work = asio::make_work_guard(Io);
};

TEST_P(UdpSenderToHost, EachMessageIsOneWholeDatagram) {
  const asio::ip::address Host = asio::ip::make_address(GetParam());
  asio::ip::udp::socket Receiver(Io);
  std::error_code Failure;
  Receiver.open(Host.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), Failure);
  if (!Failure) Receiver.bind({Host, 0}, Failure);
  // Only the IPv6 case may skip; an IPv4 open or bind failure fails the test.
  if (Failure && Host.is_v6()) GTEST_SKIP() << "no IPv6 here: " << Failure.message();
  ASSERT_FALSE(Failure) << Failure.message();
  // 1 MiB, so all five datagrams, the largest 60009 bytes, can wait in the socket before any is
  // read.
  Receiver.set_option(asio::socket_base::receive_buffer_size(1 << 20));

  TUdpSender Sender(Io);
  const TNetworkAddress Target{Host, Receiver.local_endpoint().port()};
  ASSERT_TRUE(Sender.Open(Target)) << Sender.LastErrorText();
  EXPECT_EQ(Sender.Name(), UdpEndpointName(Target));
  TDatagramRecord Record;
  Sender.AddObserver(&Record);

  std::vector<std::string> Messages;
  // Each message is "$GPGGA," plus Size letters plus "\r\n": Size 154 gives 154 % 26 = 24, letter
  // 'y', 163 bytes.
  for (size_t Size : {1, 154, 1500, 9000, 60000}) {
    Messages.push_back("$GPGGA," + std::string(Size, char('a' + Size % 26)) + "\r\n");
  }
  for (const std::string& Text : Messages) EXPECT_TRUE(Sender.Send(Text));
  // One byte past MaxMessageBytes must be refused and reported as a drop, not a send.
  EXPECT_FALSE(Sender.Send(std::string(TUdpSender::MaxMessageBytes + 1, 'z')));
  // Checked before Io runs: the sender reports each datagram to its observer within Send.
  EXPECT_EQ(Record.Sent, Messages);
  EXPECT_EQ(Record.Dropped.size(), 1u);

  std::vector<std::string> Received;
  // 128 KiB exceeds any UDP payload, so no datagram is cut on receipt.
  std::vector<char> Buffer(1 << 17);
  asio::ip::udp::endpoint From;
  // Held in a std::function so the handler can re-arm itself by name; it stops on the first error.
  std::function<void()> Receive = [&] {
    Receiver.async_receive_from(asio::buffer(Buffer), From,
                                [&](const std::error_code& Error, size_t Count) {
                                  if (Error) return;
                                  Received.emplace_back(Buffer.data(), Count);
                                  Receive();
                                });
  };
  Receive();
  // Equality after this checks both the order and that each message arrived as one whole datagram.
  ASSERT_TRUE(RunUntil(Io, [&] { return Received.size() >= Messages.size(); }));
  EXPECT_EQ(Received, Messages);
  Sender.Close();
  EXPECT_FALSE(Sender.Send("$GPRMC\r\n"));
  Sender.RemoveObserver(&Record);
  Receiver.close();
}

INSTANTIATE_TEST_SUITE_P(Hosts, UdpSenderToHost, testing::Values("127.0.0.1", "::1"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           // Instances are named by index, since gtest names may not hold the dots
                           // and colons of the addresses.
                           return std::string(Info.index == 0 ? "IPv4" : "IPv6");
                         });

}  // namespace
