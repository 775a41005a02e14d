'use strict';
// Pieces that every group of views builds its markup from: reading what the back end or a
// paired Agent answers, mounting a view's body, the summary tile, the button and the table
// that scrolls inside its card.

// ---------------------------------------------------------------------------
// Reading outside values

// An object that is not a list.
function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The value when it is a record, an empty record otherwise.
function recordOf(value) {
  return isRecord(value) ? value : {};
}

// The value when it is a list, an empty list otherwise; its items are read one by one.
function listOf(value) {
  return Array.isArray(value) ? value : [];
}

// The records of a list answer; anything else reads as an empty list.
function recordList(value) {
  return listOf(value).filter(isRecord);
}

// ---------------------------------------------------------------------------
// Markup

// Puts a view's body after its heading; `actions` goes to the heading's right, `headExtra`
// after the heading's title.
function mountView(viewId, body, { actions, headExtra } = {}) {
  const section = byId('v-' + viewId);
  if (!section) return;
  const head = section.querySelector('.view-head');
  if (head && headExtra) head.querySelector('h2').insertAdjacentHTML('beforeend', htmlPart(headExtra));
  if (head && actions) head.insertAdjacentHTML('beforeend', htmlPart(html`<div class="view-actions">${actions}</div>`));
  section.insertAdjacentHTML('beforeend', htmlPart(body));
}

function idAttr(id) {
  return id ? html` id="${id}"` : '';
}

// Value classes of a tile: a smaller or a red value, or a status colour.
const TILE_VALUE_KINDS = { small: 'v-small', error: 'v-error', pass: 'v-pass', fail: 'v-fail', dim: 'v-dim' };

// A tile: label, value and note; ids are optional. `kind` picks the value's class from the
// table above; a `selectable` tile lets the operator copy its value and note.
function statTile({ label, value, sub, id, subId, kind, selectable = false }) {
  const kindClass = Object.hasOwn(TILE_VALUE_KINDS, kind) ? ' ' + TILE_VALUE_KINDS[kind] : '';
  const sel = selectable ? ' sel' : '';
  return html`<div class="stat"><div class="k">${label}</div><div class="v${kindClass}${sel}"${idAttr(id)}>${value}</div><div class="sub${sel}"${idAttr(subId)}>${sub}</div></div>`;
}

const BUTTON_KINDS = { plain: 'btn', ghost: 'btn ghost', danger: 'btn danger', heading: 'btn ghost small' };

function actionButton(action, label, { kind = 'plain', iconName = null } = {}) {
  const cls = Object.hasOwn(BUTTON_KINDS, kind) ? BUTTON_KINDS[kind] : 'btn';
  return html`<button class="${cls}" type="button" data-action="${action}">${iconName ? icon(iconName) : ''}${label}</button>`;
}

// A table that scrolls sideways inside its card when the view is narrow; `colgroup` is
// optional markup that sets the column widths.
function dataTable(cls, headers, rows, colgroup = '') {
  return html`<div class="table-wrap"><table class="${cls}">${colgroup}<thead><tr>${headers.map((h) => html`<th>${h}</th>`)}</tr></thead><tbody>${rows}</tbody></table></div>`;
}
