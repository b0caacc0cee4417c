import { useStore } from '../app/use-store';
import type { SeatController, SeatState } from './seat-controller';

const readSeat = (seat: SeatController): SeatState => seat.state;

/** The seat's state, redrawn on every change. */
export function useSeat(seat: SeatController): SeatState {
  return useStore(seat, readSeat);
}
