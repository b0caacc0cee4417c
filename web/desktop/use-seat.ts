import { useEffect, useState } from 'preact/hooks';
import type { SeatController, SeatState } from './seat-controller';

/** The seat's state, redrawn on every change. */
export function useSeat(seat: SeatController): SeatState {
  const [state, setState] = useState(seat.state);
  useEffect(() => {
    setState(seat.state);
    return seat.subscribe(() => setState(seat.state));
  }, [seat]);
  return state;
}
