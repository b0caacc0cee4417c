// Whether a forwarding destination may be sent: up to 32 characters, an optional "+", a digit,
// "*" or "#", then at least two of digits, "*", "#", blanks, parentheses and hyphens. The
// service decides in the end.
export function validForwardDestination(text: string): boolean {
  const trimmed = text.trim();
  return trimmed.length <= 32 && /^\+?[0-9*#][0-9*# ()-]{2,}$/.test(trimmed);
}
