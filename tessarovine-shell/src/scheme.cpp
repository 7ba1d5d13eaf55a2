/*
 * Builds custom-scheme URLs and the responder that carries one scheme request's answer. A
 * responder owns a heap channel and, if destroyed or overwritten before it responds, answers with
 * a 500 "no response", so a request that is dropped unanswered still gets a reply.
 */
#include "tessarovine/shell/scheme.hpp"

#include <fmt/format.h>

#include "answer_once.hpp"

namespace tessarovine::shell {

std::string custom_scheme_url(std::string_view scheme, std::string_view path) {
  // One leading slash is removed, so "/index.html" and "index.html" both give
  // "<scheme>://localhost/index.html".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}://localhost/{}", scheme, path);
}

struct SchemeResponder::Channel : AnswerOnce<SchemeResponse> {};

namespace {
SchemeResponse unanswered_response() {
  return SchemeResponse{500, {{"content-type", "text/plain; charset=utf-8"}}, "no response"};
}
}  // namespace

SchemeResponder::SchemeResponder(Deliver deliver, Post post)
    : channel_(std::make_unique<Channel>()) {
  channel_->deliver = std::move(deliver);
  channel_->post = std::move(post);
}

SchemeResponder::SchemeResponder(SchemeResponder&&) noexcept = default;
SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->answer(unanswered_response());
    channel_ = std::move(other.channel_);
  }
  return *this;
}

SchemeResponder::~SchemeResponder() {
  if (channel_) channel_->answer(unanswered_response());
}

bool SchemeResponder::respond(SchemeResponse response) {
  return channel_ && channel_->answer(std::move(response));
}

}  // namespace tessarovine::shell
