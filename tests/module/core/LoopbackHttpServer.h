/*
 * Answers HTTP requests one at a time on a background thread, so that tests can drive a real
 * client without a network. The constructor binds a port and starts the thread, which accepts a
 * connection, reads the request head, records the path and sends the reply stored for it. Tests
 * store replies and read the counts from their own thread, under the mutex the server takes for
 * its lookup. A stalled connection stays open until the destructor has stopped the thread.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: canned replies by path, a
// record of the paths asked for, and connections that are accepted but never
// answered (to stand for a stalled server).

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::test
{
class LoopbackHttpServer
{
public:
    struct Reply
    {
        Reply (int statusToSend = 200, juce::String bodyToSend = {}, juce::String locationToSend = {}, bool stallInstead = false)
            : status (statusToSend), body (std::move (bodyToSend)), location (std::move (locationToSend)), stall (stallInstead) {}

        // 200 is sent with the reason "OK", any other status with "Other".
        int status;
        juce::String body;
        juce::String location;  // sent as a Location header when not empty
        bool stall;             // accept, read the request, never answer
    };

    LoopbackHttpServer()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, so servers running side by side do not collide;
        // getsockname below reads back which one it was.
        address.sin_port = 0;
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (listener, 16);

        socklen_t length = sizeof (address);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);

        // Started last, because the thread uses the listener at once.
        worker = std::thread ([this] { serve(); });
    }

    ~LoopbackHttpServer()
    {
        // The order matters: the thread polls the listener and appends to the stalled list, so
        // both may be touched only after the join. An idle thread notices the flag within about 20
        // ms; one that is answering finishes that request first.
        stopping = true;
        worker.join();
        ::close (listener);
        for (auto fd : stalled)
            ::close (fd);
    }

    juce::String getBaseAddress() const { return "http://127.0.0.1:" + juce::String (port); }

    // The path must equal the request's target in full, query included: a reply for "/a" does not
    // serve "/a?x=1". A second call for a path replaces the first.
    void setReply (const juce::String& path, Reply reply)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        replies[path] = std::move (reply);
    }

    // Counts requests that got a 404 or were stalled too, since the path is recorded before the
    // reply is chosen.
    int getRequestCount (const juce::String& path) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int count = 0;
        for (const auto& requested : requests)
            count += requested == path ? 1 : 0;
        return count;
    }

    int getTotalRequestCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) requests.size();
    }

    // A port on which nothing listens (bound once, then released).
    static int findClosedPort()
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        socklen_t length = sizeof (address);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
        ::close (fd);
        return ntohs (address.sin_port);
    }

private:
    void serve()
    {
        while (! stopping)
        {
            pollfd waiting { listener, POLLIN, 0 };
            // A timeout and an error both go round again, which is where the stop flag is read.
            if (::poll (&waiting, 1, 20) <= 0)
                continue;

            const auto connection = ::accept (listener, nullptr, nullptr);
            if (connection >= 0)
                answer (connection);
        }
    }

    void answer (int connection)
    {
        const auto path = readRequestPath (connection);

        Reply reply;
        bool known = false;
        {
            // The reply is copied out under the lock and sent without it, so a slow client does
            // not block the tests' calls.
            const std::lock_guard<std::mutex> lock (mutex);
            requests.push_back (path);
            if (auto found = replies.find (path); found != replies.end())
            {
                reply = found->second;
                known = true;
            }
        }

        if (! known)
            reply = { 404, "not found", {}, false };

        if (reply.stall)
        {
            // Left open on purpose: closing it would give the client an end of stream instead of a
            // wait.
            stalled.push_back (connection);
            return;
        }

        // Converted first because Content-Length counts UTF-8 bytes, not characters: "é" counts as
        // 2.
        const auto body = reply.body.toStdString();
        juce::String head;
        head << "HTTP/1.1 " << reply.status << " " << (reply.status == 200 ? "OK" : "Other") << "\r\n"
             << "Content-Type: application/json\r\n"
             << "Content-Length: " << (int) body.size() << "\r\n"
             << "Connection: close\r\n";
        if (reply.location.isNotEmpty())
            head << "Location: " << reply.location << "\r\n";
        head << "\r\n";

        const auto text = head.toStdString() + body;
        size_t sent = 0;
        while (sent < text.size())
        {
            // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return instead of a SIGPIPE that would end the process.
            const auto n = ::send (connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }

        ::shutdown (connection, SHUT_WR);
        ::close (connection);
    }

    // Reads up to the end of the request head (bounded wait) and returns the path.
    static juce::String readRequestPath (int connection)
    {
        std::string head;
        char buffer[1024];
        const auto end = juce::Time::getMillisecondCounter() + 2000;

        // The whole text so far is searched, as the blank line may arrive split over two reads.
        while (head.find ("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < end)
        {
            pollfd waiting { connection, POLLIN, 0 };
            if (::poll (&waiting, 1, 50) <= 0)
                continue;

            const auto n = ::recv (connection, buffer, sizeof (buffer), 0);
            if (n <= 0)
                break;
            head.append (buffer, (size_t) n);
        }

        // "GET /a HTTP/1.1" becomes "/a HTTP/1.1" and then "/a". A connection that closes without
        // sending anything yields an empty path.
        const auto requestLine = juce::String (head).upToFirstOccurrenceOf ("\r\n", false, false);
        return requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::thread worker;

    // Guards the replies and the requests; mutable so that the const counters can lock it.
    mutable std::mutex mutex;
    std::map<juce::String, Reply> replies;
    std::vector<juce::String> requests;
    std::vector<int> stalled; // server thread only, until destruction
};
} // namespace zel::test
