const osName = __TEMPLATE_os_name__;

const CLICKABLE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const CLICKABLE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
const ATTRIBUTE = 'data-kelvo-drag-region';

function isClickable(element) {
  if (CLICKABLE_TAGS.has(element.tagName)) return true;
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  const tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') return true;
  return CLICKABLE_ROLES.has(element.getAttribute('role'));
}

// Walks from the target upward; the first element that decides wins.
function isDragRegion(event) {
  for (const node of event.composedPath()) {
    if (!(node instanceof HTMLElement)) continue;
    const value = node.getAttribute(ATTRIBUTE);
    if (value === null) {
      if (isClickable(node)) return false;
      continue;
    }
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return node === event.target;
  }
  return false;
}

function invoke(cmd) {
  window.__KELVO_INTERNALS__.invoke(cmd).catch(() => {});
}

if (osName === 'macos') {
  // Maximise on the mouse-up that ends a double click without movement.
  let x = 0;
  let y = 0;
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !isDragRegion(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    x = e.clientX;
    y = e.clientY;
    if (e.detail === 1) invoke('plugin:window|start_dragging');
  });
  document.addEventListener('mouseup', (e) => {
    if (e.button === 0 && e.detail === 2 && e.clientX === x && e.clientY === y && isDragRegion(e)) {
      invoke('plugin:window|internal_toggle_maximize');
    }
  });
} else {
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2) || !isDragRegion(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  });
}
