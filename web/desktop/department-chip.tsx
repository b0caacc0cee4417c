// The caller's department as a pill in its colour pair, with its icon and name.
import { Icon } from '../app/icons';
import { departmentColour, type DeptColour } from '../people/department-colour';

export interface DepartmentLook {
  id: string;
  name: string;
  color: string;
  icon: string;
}

const ICON_WORDS = ['building', 'users', 'phone', 'chart', 'wallet', 'shield', 'settings', 'globe', 'layers', 'home'];

/** The icon a department's icon word draws: settings is the sliders glyph, anything unknown the building. */
export function departmentIcon(word: string): string {
  if (word === 'settings') return 'sliders';
  return ICON_WORDS.includes(word) ? word : 'building';
}

export function chipColour(dept: DepartmentLook): DeptColour {
  return departmentColour(dept.id, dept.color);
}

export function DepartmentChip({ dept, size = 'sm' }: { dept: DepartmentLook; size?: 'sm' | 'md' }) {
  const colour = chipColour(dept);
  return (
    <span class={`sp-dept-chip sp-dept-chip--${size}`} style={{ background: `var(--sp-dept-${colour}-tint)`, color: `var(--sp-dept-${colour}-text)` }} data-colour={colour} data-testid="softphone-dept-chip">
      <Icon name={departmentIcon(dept.icon)} size={size === 'md' ? 14 : 11} />
      <span>{dept.name}</span>
    </span>
  );
}
