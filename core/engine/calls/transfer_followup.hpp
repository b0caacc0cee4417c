#pragma once

// Acting on concluded transfers this side asked for: ending the calls of a successful
// transfer, restoring the first call after a failed or unanswered attended transfer, and
// writing the call's final transfer status.

#include <asio/awaitable.hpp>

#include <memory>

#include "core/engine/engine_core.hpp"

namespace vyn::engine {

// Handles every transfer event queued when it starts; later ones wait for the next run.
// Failures of its BYEs and resumes become diagnostic engine events; nothing fails it.
asio::awaitable<void> refer_transfer_followup(SharedEngine engine, std::shared_ptr<sip::SipClient> client);

// The status a concluded transfer reaches.
TransferStatus transfer_status_for(const sip::TransferEvent& event);

}  // namespace vyn::engine
