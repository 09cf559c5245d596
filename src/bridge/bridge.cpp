// The page bridge's library anchor; its modules add their own sources.
