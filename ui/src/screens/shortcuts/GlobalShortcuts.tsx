// The window's keyboard shortcuts: those of the action registry, which on a
// call act through the call's own actions, as its buttons do.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { useActionShortcuts } from '../../hooks/useActionShortcuts';
import { watchOverlaysOnKeydown } from '../../lib/overlays';

export function GlobalShortcuts() {
  const navigate = useNavigate();
  useEffect(() => watchOverlaysOnKeydown(), []);
  useActionShortcuts((to) => void navigate(to));
  return null;
}
